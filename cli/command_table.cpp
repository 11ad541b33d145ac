#include "command_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "hook.h"
#include "limits.h"
#include "settings/config.h"

namespace lw::cli {

// ---- reading values ----

std::optional<double> parse_number(std::string_view text) {
  std::string t = trim(text);
  // from_chars takes no leading "+", which people do write.
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// Whole numbers go out as integers ("30", not "30.0").
Json number_json(double value) {
  if (value == std::floor(value) && value < 9007199254740992.0) return Json(static_cast<std::uint64_t>(value));
  return Json(value);
}

std::optional<bool> parse_flag(std::string_view text) {
  const std::string word = to_lower(text);
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return std::nullopt;
}

// Copies a number option into `args`; the usage error, naming the option and its range,
// when it is no number or out of range (the ranges the MCP server publishes, where it has
// the same argument).
std::optional<std::string> number_option(const Words& words, const char* option, const char* member,
                                         const char* what, const NumberRange& range, Json& args) {
  const std::string* text = words.value(option);
  if (text == nullptr) return std::nullopt;
  const auto value = parse_number(*text);
  if (!value || !in_range(range, *value)) {
    return fmt::format("{} needs {}{} from {} to {} (got \"{}\")", option, what, range.whole ? ": a whole number" : "",
                       range.minimum, range.maximum, *text);
  }
  args[member] = number_json(*value);
  return std::nullopt;
}

std::optional<std::string> pid_option(const Words& words, Json& args) {
  return number_option(words, "--pid", "pid", "a process id", kProcessId, args);
}

void text_option(const Words& words, const char* option, const char* member, Json& args) {
  if (const std::string* text = words.value(option)) args[member] = *text;
}

// ---- the subcommands ----

std::optional<std::string> no_args(const Words&, Invocation&) { return std::nullopt; }

std::optional<std::string> build_mode(const Words& w, Invocation& call) {
  if (w.has("--minutes") && w.has("--until-hour")) return "use --minutes or --until-hour, not both";
  // Only always takes a length; the app would drop it without a word.
  if (const auto mode = parse_mode(w.positionals[0]); mode && *mode != Mode::kOn) {
    for (const char* option : {"--minutes", "--until-hour"}) {
      if (w.has(option)) return fmt::format("{} goes with always only", option);
    }
  }
  call.args["mode"] = w.positionals[0];
  if (auto e = number_option(w, "--minutes", "minutes", "a number of minutes", kAlwaysMinutes, call.args)) return e;
  return number_option(w, "--until-hour", "until_hour", "an hour of the day", kUntilHour, call.args);
}

std::optional<std::string> build_preset(const Words& w, Invocation& call) {
  call.args["preset"] = w.positionals[0];
  return std::nullopt;
}

std::optional<std::string> build_set(const Words& w, Invocation& call) {
  // The value goes as text: the app reads numbers and on/off from text itself.
  call.args["key"] = w.positionals[0];
  call.args["value"] = w.positionals[1];
  return std::nullopt;
}

std::optional<std::string> build_safety(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kSafety;
  std::string key = w.positionals[0];
  std::replace(key.begin(), key.end(), '-', '_');
  const std::string& value = w.positionals[1];
  // The value goes in the form the person is asked to type back: "off", "10".
  if (key == "heat_guard" || key == "only_on_power") {
    const auto flag = parse_flag(value);
    if (!flag) return fmt::format("{} needs on or off (got \"{}\")", key, value);
    call.args["value"] = *flag ? "on" : "off";
  } else if (key == "battery_floor") {
    const auto number = parse_number(value);
    if (!number || !in_range(kBatteryFloor, *number)) {
      return fmt::format("battery_floor needs a whole number from {} to {} (got \"{}\")", kBatteryFloor.minimum,
                         kBatteryFloor.maximum, value);
    }
    call.args["value"] = std::to_string(static_cast<unsigned>(*number));
  } else {
    return fmt::format("safety takes heat_guard, battery_floor or only_on_power (got \"{}\")", w.positionals[0]);
  }
  call.args["key"] = key;
  return std::nullopt;
}

std::optional<std::string> build_rule(const Words& w, Invocation& call) {
  call.args["app"] = w.positionals[0];
  call.args["rule"] = w.positionals[1];
  return std::nullopt;
}

std::optional<std::string> build_watch(const Words& w, Invocation& call) {
  call.args["app"] = w.positionals[0];
  if (w.has("--remove")) call.args["remove"] = true;
  return std::nullopt;
}

std::optional<std::string> build_agent(const Words& w, Invocation& call) {
  const bool remove = w.has("--remove");
  if (w.positionals.size() < 2 && !remove) return "agent needs a name and an executable (or --remove)";
  if (remove && w.has("--idle-cpu")) return "--idle-cpu goes with adding an agent, not with --remove";
  call.args["name"] = w.positionals[0];
  // Removing goes by name alone; the app still wants the member.
  call.args["executable"] = w.positionals.size() > 1 ? w.positionals[1] : std::string();
  if (remove) call.args["remove"] = true;
  return number_option(w, "--idle-cpu", "idle_cpu", "a CPU percent", kIdleCpu, call.args);
}

std::optional<std::string> build_track(const Words& w, Invocation& call) {
  call.args["agent"] = w.positionals[0];
  if (const std::string* keeps = w.value("--keeps")) {
    // The app toggles when it cannot read the flag: a typo must not flip it silently.
    const auto flag = parse_flag(*keeps);
    if (!flag) return fmt::format("--keeps needs on or off (got \"{}\")", *keeps);
    call.args["keeps"] = *flag;
  }
  return std::nullopt;
}

std::optional<std::string> build_hold(const Words& w, Invocation& call) {
  if (auto e = number_option(w, "--minutes", "minutes", "a number of minutes", kHoldMinutes, call.args)) return e;
  if (auto e = pid_option(w, call.args)) return e;
  text_option(w, "--reason", "reason", call.args);
  return std::nullopt;
}

std::optional<std::string> build_wake(const Words& w, Invocation& call) {
  if (auto e = number_option(w, "--minutes", "minutes", "a number of minutes", kWakeMinutes, call.args)) return e;
  text_option(w, "--reason", "reason", call.args);
  return std::nullopt;
}

std::optional<std::string> build_release(const Words& w, Invocation& call) {
  const bool all = w.has("--all");
  const bool has_id = !w.positionals.empty();
  if (all && (has_id || w.has("--pid"))) return "--all goes alone";
  if (auto e = pid_option(w, call.args)) return e;
  if (has_id) call.args["id"] = w.positionals[0];
  if (all) {
    call.args["all"] = true;
  } else if (call.args.contains("pid")) {
    call.command = has_id ? "release_pid" : "release_own";
  } else if (!has_id) {
    return "release needs a hold id (see lidwarden status), --all or --pid P";
  }
  return std::nullopt;
}

std::optional<std::string> build_wake_at(const Words& w, Invocation& call) {
  call.args["time"] = w.positionals[0];
  const std::string word = to_lower(w.positionals[0]);
  if ((word == "off" || word == "none" || word == "cancel") && w.has("--minutes")) {
    return "--minutes goes with a wake time, not with " + w.positionals[0];
  }
  return number_option(w, "--minutes", "minutes", "a number of minutes", kWakeMinutes, call.args);
}

std::optional<std::string> build_override_floor(const Words& w, Invocation& call) {
  const auto flag = parse_flag(w.positionals[0]);
  if (!flag) return fmt::format("override-floor needs on or off (got \"{}\")", w.positionals[0]);
  call.args["on"] = *flag;
  return std::nullopt;
}

std::optional<std::string> build_mcp(const Words&, Invocation& call) {
  call.kind = Invocation::Kind::kMcp;
  return std::nullopt;
}

std::optional<std::string> build_install(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kInstall;
  if (w.has("--remove") && w.has("--open-at-login")) return "use --remove or --open-at-login, not both";
  if (w.has("--remove")) call.args["remove"] = true;
  if (w.has("--open-at-login")) call.args["open_at_login"] = true;
  if (w.has("--shortcut") && (w.has("--remove") || w.has("--open-at-login"))) return "--shortcut goes alone";
  if (w.has("--shortcut")) call.args["shortcut"] = true;
  return std::nullopt;
}

std::optional<std::string> build_quit(const Words& w, Invocation& call) {
  call.wait_for_exit = w.has("--wait");
  return std::nullopt;
}

std::optional<std::string> build_uninstall(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kUninstall;
  for (const char* option : {"--yes", "--keep-hooks", "--keep-approve", "--remove-data"}) {
    if (!w.has(option)) continue;
    std::string member(option + 2);
    std::replace(member.begin(), member.end(), '-', '_');
    call.args[member] = true;
  }
  return std::nullopt;
}

std::optional<std::string> build_hook(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kHook;
  if (w.positionals[0].empty()) return "hook needs an agent id (for example claude-code)";
  if (!is_hook_state(w.positionals[1])) {
    return fmt::format("hook needs idle, working, waiting or finished (got \"{}\")", w.positionals[1]);
  }
  call.args["agent"] = w.positionals[0];
  call.args["state"] = w.positionals[1];
  return std::nullopt;
}

std::optional<std::string> build_hooks(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kHooks;
  const std::string& action = w.positionals[0];
  if (action != "install" && action != "remove" && action != "status") {
    return fmt::format("hooks needs install, remove or status (got \"{}\")", action);
  }
  std::string agent = w.positionals.size() > 1 ? w.positionals[1] : "all";
  if (action == "status" && w.positionals.size() > 1) return "hooks status takes no agent";
  // The names people call the agents by, the commands they type: the same agents.
  if (agent == "claude") agent = "claude-code";
  if (agent == "gemini-cli") agent = "gemini";
  if (agent == "codex-cli") agent = "codex";
  if (agent != "all" && agent != "claude-code" && agent != "codex" && agent != "gemini") {
    return fmt::format("hooks needs claude-code, codex, gemini or all (got \"{}\")", agent);
  }
  call.args["action"] = action;
  call.args["agent"] = agent;
  return std::nullopt;
}

std::optional<std::string> build_log(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kLog;
  call.args["follow"] = w.has("--follow");
  return number_option(w, "-n", "lines", "a number of lines", kLogLines, call.args);
}

std::optional<std::string> build_help(const Words& w, Invocation& call) {
  call.kind = Invocation::Kind::kHelp;
  if (w.positionals.empty()) {
    call.help = tool_help();
    return std::nullopt;
  }
  call.help = subcommand_help(w.positionals[0]);
  if (call.help.empty()) return fmt::format("there is no command \"{}\"", w.positionals[0]);
  return std::nullopt;
}

}  // namespace

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      {"status", "status", "status", "What Lidwarden is doing now",
       "Shows the headline, mode, preset, lid and battery, every hold (with the id that\n"
       "release takes), the agents it watches and the apps using the processor.",
       {}, 0, 0, no_args},
      {"settings", "schema", "settings", "Every setting: what it does, its allowed values, its current value",
       "Change one with: lidwarden set <key> <value>.", {}, 0, 0, no_args},
      {"set", "set", "set <key> <value>", "Changes one setting (see lidwarden settings)",
       "Values: on/off for switches, a number for numbers, a name for mode and preset.\n"
       "Safety settings can only be tightened from here: battery_floor only raised,\n"
       "heat_guard only turned on, only_on_power only turned on (lidwarden safety changes\n"
       "them either way, asking you at the terminal). An empty ntfy_topic (\"\") turns phone\n"
       "alerts off.\n"
       "Example: lidwarden set quiet_minutes 10",
       {}, 2, 2, build_set},
      {"safety", "loosen", "safety <heat_guard|battery_floor|only_on_power> <value>",
       "Changes a safety setting either way, after you confirm at the terminal",
       "For when there is no Lidwarden menu to do it (a Linux desktop without a tray): it\n"
       "lowers battery_floor or turns heat_guard or only_on_power off, as the menu does, and\n"
       "tightens them too. Every time, it first says what the change does and asks you to\n"
       "type \"<key> <value>\" (for example heat_guard off); anything else changes nothing.\n"
       "It asks at the terminal itself, never on standard input: an agent's commands run\n"
       "without a terminal, so an agent cannot confirm, and the MCP server does not offer\n"
       "this command. lidwarden set tightens without asking.\n"
       "Values: on/off for heat_guard and only_on_power; for battery_floor a whole number\n"
       "from 0 to 80 (0 = never stop for battery). Exits with 1 when there is no terminal or\n"
       "the answer differs: nothing is sent then.\n"
       "Example: lidwarden safety battery_floor 10",
       {}, 2, 2, build_safety},
      {"mode", "mode", "mode <off|auto|always> [--minutes N | --until-hour H]", "When to keep the laptop awake",
       "auto: while an agent or watched app is working. always: until turned off (or for\n"
       "a while with --minutes or --until-hour). off: normal sleep; holds still work.",
       {{"--minutes", "N", "with always: stay awake for N minutes (at most 10080)"},
        {"--until-hour", "H", "with always: stay awake until H:00 local time (0-23)"}},
       1, 1, build_mode},
      {"preset", "preset", "preset <max_battery|balanced|full_speed>", "What happens to other apps with the lid shut",
       "max_battery pauses chat, document, launcher and sync apps and slows browsers;\n"
       "balanced slows them; full_speed leaves them alone.",
       {}, 1, 1, build_preset},
      {"rule", "rule", "rule <app> leave|slow|pause|default", "Overrides the preset for one app while the lid is closed",
       "default removes the override. <app> is an executable name like chrome or spotify.", {}, 2, 2,
       build_rule},
      {"watch", "watch", "watch <app> [--remove]", "Keeps the laptop awake while an app or tool is busy",
       "Watching an app that is already watched moves it to the end of the list.",
       {{"--remove", nullptr, "stop watching it"}}, 1, 1, build_watch},
      {"agent", "agent", "agent <name> <executable> [--idle-cpu PERCENT] | agent <name> --remove",
       "Adds an AI agent of your own, or removes one",
       "The agent counts as working while its process uses more CPU than its idle level.",
       {{"--idle-cpu", "PERCENT", "CPU percent below which the agent counts as idle (0 to 400)"},
        {"--remove", nullptr, "remove the agent of that name"}},
       1, 2, build_agent},
      {"track", "track", "track <agent> [--keeps on|off]", "Decides whether an agent keeps the laptop awake",
       "With --keeps off the agent is still shown but no longer keeps the laptop awake;\n"
       "--keeps on undoes that; without --keeps it switches between the two. <agent> is an\n"
       "agent id as lidwarden panel shows it in brackets (for example claude-code).",
       {{"--keeps", "on|off", "on: it keeps the laptop awake; off: tracked only"}}, 1, 1, build_track},
      {"hold", "hold", "hold [--minutes N] [--pid P] [--reason TEXT]", "Keeps the laptop awake on request",
       "Without --minutes and --pid the hold lasts until released (lidwarden release).",
       {{"--minutes", "N", "end after N minutes (at most 10080; 0 means no end)"},
        {"--pid", "P", "end when process P exits (for example your own shell's)"},
        {"--reason", "TEXT", "what the menu shows as the reason (default: Asked to stay awake)"}},
       0, 0, build_hold},
      {"release", "release", "release <id> | release --all | release --pid P | release <id> --pid P",
       "Ends holds", "Hold ids are shown by lidwarden status and by lidwarden hold.",
       {{"--all", nullptr, "end every hold"},
        {"--pid", "P", "end the holds tied to process P (with <id>: only that one)"}},
       0, 1, build_release},
      {"wake", "wake", "wake [--minutes N] [--reason TEXT]", "Keeps the laptop awake for a while, as a wake from the phone does",
       "", {{"--minutes", "N", "how long (5 to 1440, default 60)"},
            {"--reason", "TEXT", "the reason shown (default: Woken from your phone)"}},
       0, 0, build_wake},
      {"wake-at", "wake_at", "wake-at <HH:MM|unix-seconds|off> [--minutes N]", "Wakes the laptop from sleep at a time",
       "HH:MM is the next such local time (24-hour); off cancels the scheduled wake.",
       {{"--minutes", "N", "stay awake this long after waking (at least 5, at most 1440)"}}, 1, 1,
       build_wake_at},
      {"sleep-now", "sleep_now", "sleep-now", "Ends every hold and lets the laptop sleep now",
       "A timed always mode goes back to the mode before it.", {}, 0, 0, no_args},
      {"power", "power", "power", "Why the battery drains with the lid shut, and what to change", "", {}, 0, 0,
       no_args},
      {"energy", "energy", "energy", "Which apps use the processor and what happens to them with the lid shut", "",
       {}, 0, 0, no_args},
      {"panel", "panel", "panel", "What the phone page shows", "", {}, 0, 0, no_args},
      {"config", "config", "config", "The whole config.json and where it is",
       "Also says when the file on disk has an error or differs from the settings in force.", {}, 0, 0,
       no_args},
      {"override-floor", "override_floor", "override-floor off",
       "Withdraws the menu's permission to keep going below the battery limit",
       "Only the Lidwarden menu can give that permission; on is refused.", {}, 1, 1, build_override_floor},
      {"power-test", "power_test", "power-test", "Measures what the lid-closed measures save",
       "Not available on this system yet; the app says so.", {}, 0, 0, no_args},
      {"quit", "quit", "quit [--wait]", "Quits Lidwarden, putting every power setting back",
       "With --wait it returns only once the app's process has ended (up to 30 s, or\n"
       "--timeout when that is longer), as installers and scripts need before they replace\n"
       "the program; exit 1 when it still runs then.",
       {{"--wait", nullptr, "wait until the app has ended"}}, 0, 0, build_quit},
      {"install", nullptr, "install [--remove | --open-at-login | --shortcut]", "Installs the safety watchdog task",
       "The watchdog runs lidwarden-app watchdog every minute (Windows: the scheduled task\n"
       "\"Lidwarden Watchdog\"; Linux: the systemd user timer lidwarden-watchdog.timer). When\n"
       "Lidwarden stops unexpectedly, it puts back the power settings and apps Lidwarden\n"
       "changed. The app installs it at its first start and again once per run when it is\n"
       "missing; this command is for when that failed. lidwarden-app must be in the same\n"
       "folder as lidwarden. Exits with 1 when the task can't be installed, saying why.\n"
       "Quit Lidwarden before --remove: while it runs, it puts a missing task back.\n"
       "On Windows --remove also takes away the Start-menu shortcut Lidwarden made for its\n"
       "notifications (the app makes it again at its next start).",
       {{"--remove", nullptr, "remove the task, the start at login and the Start-menu shortcut instead"},
        {"--open-at-login", nullptr, "also start Lidwarden at login (while it isn't running)"},
        {"--shortcut", nullptr, "only make the Start-menu shortcut, if there is none (Windows)"}},
       0, 0, build_install},
      {"uninstall", nullptr, "uninstall [--yes] [--keep-hooks] [--keep-approve] [--remove-data]",
       "Takes Lidwarden off this computer for you, except your settings",
       "Quits Lidwarden and waits for it, puts back what a crashed run left changed, removes\n"
       "the safety watchdog and the start at login, the agent hooks (lidwarden hooks remove\n"
       "all) and turns Approve everything off with its put-back. It asks before the hooks and\n"
       "Approve everything; --yes takes those defaults without asking, for scripts. Your\n"
       "settings and history stay in the data directory, whose path it prints, unless you\n"
       "add --remove-data. The programs themselves stay: delete them, or remove the package\n"
       "they came with. Exits with 4 when Lidwarden didn't quit (nothing was removed then),\n"
       "with 1 when something else couldn't be done, saying what.",
       {{"--yes", nullptr, "don't ask: remove the hooks and turn Approve everything off"},
        {"--keep-hooks", nullptr, "leave the agent hooks in place"},
        {"--keep-approve", nullptr, "leave Approve everything as it is"},
        {"--remove-data", nullptr, "delete the data directory too"}},
       0, 0, build_uninstall},
      {"hook", nullptr, "hook <agent> <idle|working|waiting|finished>",
       "Tells Lidwarden what an agent is doing (run by the agent's hooks)",
       "Writes one event file into the app's agent-events folder and asks the app nothing,\n"
       "so it also works while the app is not running. Reads the session id from the JSON\n"
       "the agent pipes in, when there is any, and never waits for input. <agent> is an\n"
       "agent id (for example claude-code). Words after the state are ignored (Codex adds\n"
       "its event as JSON there). Anything but a usage error exits with 0, so a hook never\n"
       "stops its agent. See docs/hooks.md.",
       {}, 2, 2, build_hook},
      {"hooks", nullptr,
       "hooks install [claude-code|codex|gemini|all] | hooks remove [claude-code|codex|gemini|all] | hooks status",
       "Puts the hook calls into an agent's settings, or takes them out",
       "install adds what runs lidwarden hook: Claude Code hooks to ~/.claude/settings.json,\n"
       "a notify program to Codex's ~/.codex/config.toml (or $CODEX_HOME), Gemini CLI hooks\n"
       "to ~/.gemini/settings.json (or $GEMINI_CLI_HOME/.gemini). USERPROFILE, else HOME, is\n"
       "the home folder. Everything else in those files stays; installing again changes\n"
       "nothing; with all, an agent whose folder is missing is skipped (not Claude Code).\n"
       "remove takes out exactly ours. status says what is installed where. A file that\n"
       "cannot be edited safely, or a notify program of someone else's, is left as it is,\n"
       "with exit code 1. See docs/hooks.md.",
       {}, 1, 2, build_hooks},
      {"log", nullptr, "log [-n N] [--follow]", "Prints Lidwarden's log: what it changed and put back, and why",
       "The log is lidwarden.log in the data directory (with the older lidwarden.old.log); it\n"
       "is the trace to send with a bug report. It never holds a key or a phone's message.",
       {{"-n", "N", "only the last N lines"}, {"--follow", nullptr, "keep printing new lines until stopped"}}, 0, 0,
       build_log},
      {"mcp", nullptr, "mcp", "Runs the MCP server for AI agents on standard input and output",
       "JSON-RPC 2.0, one message per line. Tools: status, set_setting, set_app_rule,\n"
       "watch_app, hold, release, wake_at, sleep_now, schema. --timeout applies to each call.\n"
       "Register it in an agent's MCP settings as the command: lidwarden mcp",
       {}, 0, 0, build_mcp},
      {"help", nullptr, "help [command]", "Shows help for the tool or one command", "", {}, 0, 1, build_help},
  };
  return table;
}

namespace {

// Other spellings people and agents use: underscores as in the app's command names, and
// the app's name for the settings catalogue.
std::string canonical_name(std::string_view name) {
  std::string canonical(name);
  for (char& c : canonical) {
    if (c == '_') c = '-';
  }
  if (canonical == "schema") return "settings";
  return canonical;
}

}  // namespace

const Subcommand* find_subcommand(std::string_view name) {
  const std::string canonical = canonical_name(name);
  for (const auto& sub : subcommands()) {
    if (canonical == sub.name) return &sub;
  }
  return nullptr;
}

}  // namespace lw::cli
