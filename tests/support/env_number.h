// Whole numbers that tune a long test from the environment (its length, its seed).
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>

#include "os/os.h"

namespace lw::test {

// `fallback` when `name` is unset or empty; nothing when it is not a whole number from
// `low` to `high`, so a mistyped setting fails the test instead of running another one.
inline std::optional<std::int64_t> env_number(const char* name, std::int64_t fallback, std::int64_t low,
                                              std::int64_t high) {
  const auto text = os::real_env(name);
  if (!text || text->empty()) return fallback;
  std::int64_t value = 0;
  std::istringstream in(*text);
  if (!(in >> value) || !in.eof() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace lw::test
