// The ranges of the numbers the tool takes. The MCP server publishes them in its tool
// schemas and checks every call against those schemas; the command line checks its
// options against the same ranges, so a person and an agent are held to one rule.
#pragma once

#include "common/json_file.h"
#include "settings/config.h"

namespace lw::cli {

struct NumberRange {
  double minimum;
  double maximum;
  bool whole;  // only whole numbers: published as "integer"
};

// The app would read a number it cannot use as "no limit" or cap it silently: a typo
// must fail here instead of becoming a hold without end.
inline constexpr NumberRange kHoldMinutes{0, 10080, false};
inline constexpr NumberRange kAlwaysMinutes{0, 10080, false};
inline constexpr NumberRange kUntilHour{0, 23, true};
inline constexpr NumberRange kWakeMinutes{5, 1440, false};
inline constexpr NumberRange kIdleCpu{0, 400, false};
// What the menu offers: the person confirms the very number that is stored.
inline constexpr NumberRange kBatteryFloor{0, kMaxBatteryFloor, true};
// 0 and 1 are never a process of the person's (the app refuses them too); process ids
// are 32-bit on every system.
inline constexpr NumberRange kProcessId{2, 4294967295.0, true};
// Lines of the log to print: any count a person may ask for.
inline constexpr NumberRange kLogLines{0, 1e9, true};

// {"type": "number" or "integer", "minimum": ..., "maximum": ..., "description": ...}
Json number_schema(const NumberRange& range, const char* description);

// Whether `value` lies in `range` (whole when it must be).
bool in_range(const NumberRange& range, double value);

}  // namespace lw::cli
