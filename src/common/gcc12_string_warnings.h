// GCC 12's optimiser, after inlining libstdc++'s own string code (operator+ on a
// temporary, moving a std::optional<std::string>), reports copies beyond a string's
// bounds or of an impossible size that the code never makes: the paths it warns about
// are ones where the string's length would be negative or its small buffer overrun,
// which libstdc++ itself rules out. Builds with -O2 print them and nothing else, which
// makes a good build look broken. These two macros turn off exactly those reports around
// the functions where GCC 12 makes them; every other compiler and version still checks.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define LW_GCC12_STRING_WARNINGS_OFF                              \
  _Pragma("GCC diagnostic push")                                  \
  _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")            \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")       \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")       \
  _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define LW_GCC12_STRING_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define LW_GCC12_STRING_WARNINGS_OFF
#define LW_GCC12_STRING_WARNINGS_ON
#endif
