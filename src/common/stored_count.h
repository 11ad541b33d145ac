// Whole counts in the program's own records (runtime.json, stats.json), read strictly.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "common/json_file.h"

namespace lw {

// Nothing for a missing member or null; the value for a non-negative integer that fits T;
// `bad` set for anything else (a fraction, a negative, a text, too large a number).
template <typename T>
std::optional<T> stored_count(const OrderedJson* v, bool& bad) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v->get<std::int64_t>()) <= std::numeric_limits<T>::max()) {
    return static_cast<T>(v->get<std::int64_t>());
  }
  bad = true;
  return std::nullopt;
}

}  // namespace lw
