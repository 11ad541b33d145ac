#include "commands.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "command_table.h"

namespace lw::cli {
namespace {

const Option* find_option(const Subcommand* sub, std::string_view name) {
  if (sub == nullptr) return nullptr;
  for (const auto& option : sub->options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

bool looks_like_number(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

constexpr const char* kCommonOptions =
    "Options for every command:\n"
    "  --json               print the app's reply as one line of JSON, exactly as received\n"
    "  --timeout SECONDS    how long to wait for the app (default 3)\n"
    "  -h, --help           show help\n";

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  Lidwarden isn't running or didn't answer in time (or the request couldn't be written),\n"
    "     or nothing matched, so nothing changed (the sentence says what)\n"
    "  2  usage error\n"
    "  3  Lidwarden refused the command; its message is on standard error\n";

}  // namespace

std::vector<std::string> subcommand_names() {
  std::vector<std::string> names;
  for (const auto& sub : subcommands()) names.emplace_back(sub.name);
  return names;
}

std::string tool_help() {
  std::string text =
      "lidwarden: controls the Lidwarden app, which keeps this laptop awake while AI agents work.\n"
      "\n"
      "Usage: lidwarden <command> [arguments] [--json] [--timeout SECONDS]\n"
      "\n"
      "Commands:\n";
  for (const auto& sub : subcommands()) text += fmt::format("  {:<16}{}\n", sub.name, sub.summary);
  text += "\n";
  text += kCommonOptions;
  text += "  --version            print the version\n\n";
  text += kExitCodes;
  text += "\nlidwarden <command> --help tells more about each command.\n";
  return text;
}

std::string subcommand_help(std::string_view name) {
  const Subcommand* sub = find_subcommand(name);
  if (sub == nullptr) return {};
  std::string text = fmt::format("Usage: lidwarden {}\n\n{}.\n", sub->usage, sub->summary);
  if (*sub->details != '\0') text += fmt::format("{}\n", sub->details);
  if (!sub->options.empty()) {
    text += "\nOptions:\n";
    for (const auto& option : sub->options) {
      const std::string head = option.value ? fmt::format("{} {}", option.name, option.value) : option.name;
      text += fmt::format("  {:<19}{}\n", head, option.help);
    }
  }
  text += "\n";
  text += kCommonOptions;
  text += "\n";
  text += kExitCodes;
  if (sub->command != nullptr) text += fmt::format("\nSends the app the command \"{}\".\n", sub->command);
  return text;
}

std::variant<Invocation, UsageError> parse_command_line(const std::vector<std::string>& args) {
  Invocation call;
  const Subcommand* sub = nullptr;
  Words words;
  bool help = false;
  bool version = false;
  bool options_done = false;
  std::optional<std::string> problem;
  auto fail = [&](std::string message) {
    if (!problem) problem = std::move(message);
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    // An agent may pass more after the state word (Codex adds its event as JSON, which
    // could start with "-" too); a hook must never fail its agent over that.
    if (sub != nullptr && std::string_view(sub->name) == "hook" && words.positionals.size() == 2) break;
    const std::string& arg = args[i];
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-' && !looks_like_number(arg);
    if (!is_option) {
      if (sub == nullptr && call.subcommand.empty()) {
        sub = find_subcommand(arg);
        if (sub == nullptr) {
          fail(fmt::format("there is no command \"{}\"", arg));
          call.subcommand = arg;
        } else {
          call.subcommand = sub->name;
        }
      } else {
        words.positionals.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // "--name=value" and "--name value" both work.
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto take_value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      fail(fmt::format("{} needs a value", name));
      return std::nullopt;
    };
    if (name == "-h" || name == "--help") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name == "--json") {
      call.json = true;
    } else if (name == "--timeout") {
      if (auto text = take_value()) {
        const auto seconds = parse_number(*text);
        if (!seconds || *seconds <= 0 || *seconds > 3600) {
          fail(fmt::format("--timeout needs a number of seconds above 0, at most 3600 (got \"{}\")", *text));
        } else {
          call.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*seconds * 1000)));
        }
      }
    } else if (const Option* option = find_option(sub, name)) {
      if (option->value == nullptr) {
        if (inline_value) fail(fmt::format("{} takes no value", name));
        words.options[name] = std::string();
      } else if (auto value = take_value()) {
        words.options[name] = *value;
      }
    } else {
      fail(fmt::format("unknown option {}", name));
    }
  }

  if (help) {
    call.kind = Invocation::Kind::kHelp;
    call.help = sub != nullptr ? subcommand_help(sub->name) : tool_help();
    // "help hold --help" is about hold.
    if (sub != nullptr && std::string_view(sub->name) == "help" && !words.positionals.empty()) {
      if (auto text = subcommand_help(words.positionals[0]); !text.empty()) call.help = text;
    }
    return call;
  }
  if (version) {
    call.kind = Invocation::Kind::kVersion;
    return call;
  }
  if (problem) return UsageError{*problem, sub ? sub->name : ""};
  if (sub == nullptr) return UsageError{"which command? (lidwarden --help lists them)", ""};
  if (words.positionals.size() < sub->min_args || words.positionals.size() > sub->max_args) {
    return UsageError{fmt::format("usage: lidwarden {}", sub->usage), sub->name};
  }
  if (sub->command != nullptr) call.command = sub->command;
  if (auto error = sub->build(words, call)) return UsageError{*error, sub->name};
  return call;
}

}  // namespace lw::cli
