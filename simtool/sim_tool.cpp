#include "sim_tool.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "agent_edits.h"
#include "common/paths.h"
#include "laptop_edits.h"
#include "os/sim/sim_machine.h"
#include "summary.h"

namespace lw::simtool {
namespace {

// Pids the machine file lists answer from it; any other is a real process, the app's own
// among them.
RunningStart running(os::SimMachine& machine) {
  return [&machine](std::uint32_t pid) { return machine.os().processes.running_start(pid); };
}

constexpr const char* kHelp =
    "Usage: lidwarden-sim [--file FILE] <command> [arguments]\n"
    "\n"
    "Changes the simulated laptop that Lidwarden runs on when LIDWARDEN_MACHINE names its\n"
    "file, and shows what the app did to it. Every change takes the file's lock, so\n"
    "nothing the app writes at the same time is lost.\n"
    "\n"
    "Commands:\n"
    "  new [--force]              make a fresh laptop in FILE; the app then keeps its data\n"
    "                             in a folder beside it, not in your real data directory\n"
    "  lid close|open             close or open the lid\n"
    "  agent start [AGENT]        start an agent that keeps working (default claude-code)\n"
    "  agent idle [AGENT|PID]     make agents started here stop working but keep running\n"
    "  agent work [AGENT|PID]     make them work again\n"
    "  agent stop [AGENT|PID]     end them\n"
    "  battery PERCENT            set the battery's charge\n"
    "  battery drain POINTS       take POINTS percent off the charge\n"
    "  charger on|off             plug the charger in or pull it out\n"
    "  clock STEP                 move the simulated clock: +90s, +10m, +2h, -1h\n"
    "  menu                       the app's tray menu, with the id of each entry\n"
    "  click ID                   click a menu entry, as a person would\n"
    "  show                       what the app did: tray icon and tooltip, power requests,\n"
    "                             lid-close action, sleep requests, notifications\n"
    "\n"
    "Options:\n"
    "  --file FILE      the machine file; default: $LIDWARDEN_MACHINE\n"
    "  --cpu PERCENT    with agent start and agent work: share of one processor the\n"
    "                   agent keeps busy, 0 to 10000 (default 30)\n"
    "  -h, --help       this help\n"
    "\n"
    "AGENT is one of: claude-code, codex, gemini, cursor-agent, opencode, aider, copilot,\n"
    "amp, goose, ollama. Without AGENT or PID, idle, work and stop act on every agent\n"
    "started here.\n"
    "\n"
    "Exit codes: 0 done; 1 the file is missing, broken or unwritable, or nothing matched;\n"
    "2 usage error.\n";

struct Words {
  std::optional<std::string> file;
  std::optional<std::string> cpu;
  bool help = false;
  bool force = false;
  std::vector<std::string> positionals;
};

struct UsageError {
  std::string message;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Options may stand anywhere; "--" ends them. "-1h" is a clock step, not an option.
std::variant<Words, UsageError> read_words(const std::vector<std::string>& args) {
  Words words;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-' || is_digit(arg[1])) {
      words.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name == "-h" || name == "--help" || name == "--force") {
      if (equals != std::string::npos) return UsageError{name + " takes no value"};
      (name == "--force" ? words.force : words.help) = true;
      continue;
    }
    if (name != "--file" && name != "--cpu") return UsageError{"unknown option " + name};
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return UsageError{name + " needs a value"};
    }
    (name == "--file" ? words.file : words.cpu) = value;
  }
  return words;
}

// Decimal digits only, from `low` to `high`.
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// "+10m", "90s", "-1h", "2d"; a bare number is seconds. At most a century either way.
std::optional<std::int64_t> clock_step(std::string_view text) {
  std::int64_t sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  std::int64_t unit = 1;
  if (!text.empty() && !is_digit(text.back())) {
    switch (text.back()) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return std::nullopt;
    }
    text.remove_suffix(1);
  }
  const auto count = whole_number(text, 0, 36525LL * 86400);
  if (!count || *count * unit > 36525LL * 86400) return std::nullopt;
  return sign * *count * unit;
}

std::optional<bool> either(std::string_view text, std::string_view yes, std::string_view no) {
  if (text == yes) return true;
  if (text == no) return false;
  return std::nullopt;
}

// A checked command, ready to run on the machine.
using Action = std::function<Outcome(os::SimMachine&)>;

std::variant<Action, UsageError> agent_action(const std::vector<std::string>& p, int cpu) {
  if (p.size() < 2 || p.size() > 3) return UsageError{"usage: lidwarden-sim agent start|idle|work|stop [AGENT|PID]"};
  const std::string& verb = p[1];
  const std::optional<std::string> target = p.size() == 3 ? std::optional(p[2]) : std::nullopt;
  if (verb == "start") {
    const std::string id = target.value_or("claude-code");
    if (!is_agent_id(id)) return UsageError{"no agent " + id + " (lidwarden-sim --help lists them)"};
    return Action([id, cpu](os::SimMachine& m) { return start_agent(m, id, cpu); });
  }
  AgentChange change = AgentChange::kIdle;
  if (verb == "work") {
    change = AgentChange::kWork;
  } else if (verb == "stop") {
    change = AgentChange::kStop;
  } else if (verb != "idle") {
    return UsageError{"agent takes start, idle, work or stop, not " + verb};
  }
  AgentChoice choice;
  if (target) {
    if (auto pid = whole_number(*target, 0, 0xFFFFFFFFLL)) {
      choice.pid = static_cast<std::uint32_t>(*pid);
    } else if (is_agent_id(*target)) {
      choice.id = *target;
    } else {
      return UsageError{"no agent " + *target + " (lidwarden-sim --help lists them)"};
    }
  }
  return Action([choice, change, cpu](os::SimMachine& m) { return change_agents(m, choice, change, cpu); });
}

std::variant<Action, UsageError> battery_action(const std::vector<std::string>& p) {
  if (p.size() == 2) {
    if (auto percent = whole_number(p[1], 0, 100)) {
      return Action([n = static_cast<int>(*percent)](os::SimMachine& m) { return set_charge(m, n); });
    }
  } else if (p.size() == 3 && p[1] == "drain") {
    if (auto points = whole_number(p[2], 0, 100)) {
      return Action([n = static_cast<int>(*points)](os::SimMachine& m) { return drain_battery(m, n); });
    }
  }
  return UsageError{"usage: lidwarden-sim battery PERCENT | battery drain POINTS (0 to 100)"};
}

// The command's action on a machine file, once its words check out.
std::variant<Action, UsageError> action_for(const Words& words) {
  const auto& p = words.positionals;
  const std::string& command = p[0];
  if (words.force && command != "new") return UsageError{"--force goes with new only"};
  const bool takes_cpu = command == "agent" && p.size() >= 2 && (p[1] == "start" || p[1] == "work");
  if (words.cpu && !takes_cpu) return UsageError{"--cpu goes with agent start and agent work only"};
  int cpu = kDefaultAgentCpu;
  if (words.cpu) {
    const auto value = whole_number(*words.cpu, 0, kMaxAgentCpu);
    if (!value) return UsageError{"--cpu takes a whole percent from 0 to 10000"};
    cpu = static_cast<int>(*value);
  }
  const auto one_of = [&](std::string_view yes, std::string_view no) {
    return p.size() == 2 ? either(p[1], yes, no) : std::nullopt;
  };
  if (command == "agent") return agent_action(p, cpu);
  if (command == "battery") return battery_action(p);
  if (command == "lid") {
    if (auto closed = one_of("close", "open")) {
      return Action([c = *closed](os::SimMachine& m) { return set_lid(m, c); });
    }
    return UsageError{"usage: lidwarden-sim lid close|open"};
  }
  if (command == "charger") {
    if (auto on = one_of("on", "off")) return Action([o = *on](os::SimMachine& m) { return set_charger(m, o); });
    return UsageError{"usage: lidwarden-sim charger on|off"};
  }
  if (command == "clock") {
    if (auto step = p.size() == 2 ? clock_step(p[1]) : std::nullopt) {
      return Action([s = *step](os::SimMachine& m) { return move_clock(m, s); });
    }
    return UsageError{"usage: lidwarden-sim clock STEP, for example +10m, +90s, -1h"};
  }
  if (command == "click") {
    if (p.size() == 2 && !p[1].empty()) {
      return Action([id = p[1]](os::SimMachine& m) { return click_menu(m, id); });
    }
    return UsageError{"usage: lidwarden-sim click ID (lidwarden-sim menu lists the ids)"};
  }
  if (command == "menu" || command == "show") {
    if (p.size() != 1) return UsageError{command + " takes no arguments"};
    if (command == "menu") return Action([](os::SimMachine& m) { return done(menu_text(m.snapshot(), running(m))); });
    return Action([](os::SimMachine& m) {
      const auto now = m.os().clock.unix_seconds();
      return done(summary_text(m.snapshot(), now, running(m)));
    });
  }
  return UsageError{"unknown command " + command + " (lidwarden-sim --help lists them)"};
}

int finish(const Outcome& outcome, ToolOutput& output) {
  (outcome.code == kExitOk ? output.out : output.err) += outcome.text;
  return outcome.code;
}

int usage(const UsageError& error, ToolOutput& output) {
  output.err += "lidwarden-sim: " + error.message + "\nRun lidwarden-sim --help for the commands.\n";
  return kExitUsage;
}

}  // namespace

int run_sim_tool(const std::vector<std::string>& args, const std::optional<std::string>& machine_env,
                 ToolOutput& output) {
  auto read = read_words(args);
  if (auto* error = std::get_if<UsageError>(&read)) return usage(*error, output);
  const Words& words = std::get<Words>(read);
  if (words.help || (!words.positionals.empty() && words.positionals[0] == "help")) {
    output.out += kHelp;
    return kExitOk;
  }
  if (words.positionals.empty()) return usage({"which command? (lidwarden-sim --help lists them)"}, output);

  const bool fresh = words.positionals[0] == "new";
  std::variant<Action, UsageError> action = Action();
  if (fresh) {
    if (words.positionals.size() != 1) return usage({"new takes no arguments"}, output);
    if (words.cpu) return usage({"--cpu goes with agent start and agent work only"}, output);
  } else {
    action = action_for(words);
    if (auto* error = std::get_if<UsageError>(&action)) return usage(*error, output);
  }

  const std::string file_text = words.file.value_or(machine_env.value_or(""));
  if (file_text.empty()) return usage({"which machine file? Give --file FILE or set LIDWARDEN_MACHINE"}, output);
  std::error_code ec;
  std::filesystem::path file = path_from_utf8(file_text);
  if (auto absolute = std::filesystem::absolute(file, ec); !ec) file = absolute;
  if (fresh) return finish(make_laptop(file, words.force), output);

  // Editing a missing file would make a default laptop without the data folder beside it.
  if (!std::filesystem::exists(file, ec)) {
    return finish(failed("No simulated laptop in " + path_to_utf8(file) + "; make one with: lidwarden-sim new\n"),
                  output);
  }
  os::SimMachine machine(file);
  if (const std::string problem = machine.problem(); !problem.empty()) return finish(failed(problem + "\n"), output);
  return finish(std::get<Action>(action)(machine), output);
}

}  // namespace lw::simtool
