// What one lidwarden-sim command did: a line or two for people and the exit code.
#pragma once

#include <string>

namespace lw::simtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the file could not be read or written, or nothing matched
inline constexpr int kExitUsage = 2;

struct Outcome {
  int code = kExitOk;
  std::string text;  // standard output when the code is 0, else standard error
};

inline Outcome done(std::string text) { return {kExitOk, std::move(text)}; }
inline Outcome failed(std::string text) { return {kExitFailed, std::move(text)}; }

}  // namespace lw::simtool
