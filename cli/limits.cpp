#include "limits.h"

#include <cmath>
#include <cstdint>

namespace lw::cli {
namespace {

// Whole limits are published as JSON integers ("10080", not "10080.0").
Json limit_json(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

}  // namespace

Json number_schema(const NumberRange& range, const char* description) {
  return {{"type", range.whole ? "integer" : "number"},
          {"minimum", limit_json(range.minimum)},
          {"maximum", limit_json(range.maximum)},
          {"description", description}};
}

bool in_range(const NumberRange& range, double value) {
  if (!std::isfinite(value) || value < range.minimum || value > range.maximum) return false;
  return !range.whole || value == std::floor(value);
}

}  // namespace lw::cli
