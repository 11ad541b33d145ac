// The subcommands the tool knows: their names, usage lines, help texts and options, and
// how each one turns its words into the request it sends.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace lw::cli {

// What the command line held after the subcommand: its positional words and its options
// (a switch maps to the empty text).
struct Words {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  const std::string* value(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// Fills the request's arguments (and may pick another command name); a usage error's
// message otherwise.
using Builder = std::optional<std::string> (*)(const Words& words, Invocation& call);

struct Option {
  const char* name;   // "--minutes"
  const char* value;  // "N"; nullptr for a switch
  const char* help;
};

struct Subcommand {
  const char* name;
  const char* command;  // the app's command; nullptr for the tool's own subcommands
  const char* usage;    // after "lidwarden "
  const char* summary;
  const char* details;  // more lines for its help; may be empty
  std::vector<Option> options;
  std::size_t min_args;
  std::size_t max_args;
  Builder build;
};

// A number as people write it (a leading "+" too); nothing for anything else.
std::optional<double> parse_number(std::string_view text);

// Every subcommand, in the order the overview lists them.
const std::vector<Subcommand>& subcommands();

// The subcommand `name` stands for (also in its other spellings); nullptr for none.
const Subcommand* find_subcommand(std::string_view name);

}  // namespace lw::cli
