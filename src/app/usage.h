// What lidwarden-app prints about itself.
#pragma once

#include <string>
#include <string_view>

namespace lw {

// For --help, on standard output.
std::string app_help();
// For --version: "lidwarden-app <version>" and a line feed.
std::string app_version_line();
// For an argument it does not know, on standard error: the word and the usage.
std::string app_refusal(std::string_view argument);

}  // namespace lw
