// The real coding agents (tests/agents: Claude Code, Codex and Gemini CLI from npm at
// pinned versions) as peers: each runs in a home of the test's own, in a network of its
// own with only loopback, against the model stand-in (tests/agents/model_standin.py), in
// a terminal of its own that tmux draws, so the test types into it and reads its screen.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::test {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::filesystem::path agents_dir() { return std::filesystem::path(LW_SOURCE_DIR) / "tests" / "agents"; }

// Runs `program args` to its end (at most `limit`); its exit code and what it printed.
struct Ran {
  int code = -1;
  std::string out;
};
inline Ran run_program(const std::filesystem::path& program, std::vector<std::string> args, const Env& env = {},
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  os::Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.env = env;
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  if (!child) return {-1, "can't start " + path_to_utf8(program) + ": " + error};
  const auto code = child->wait(limit);
  if (!code) child->kill();
  return {code.value_or(-1), child->output() + child->error_output()};
}

// Why the real agents can't run here; empty when they can.
inline std::string agents_missing() {
  if (built_program("lidwarden").extension() == ".exe") return "the agents run on Linux";
  if (!std::filesystem::exists(agents_dir() / "node_modules" / ".bin" / "claude")) {
    return "tests/agents/node_modules is missing: run scripts/setup --tests (it runs npm ci there)";
  }
  for (const char* program : {"node", "tmux", "unshare", "ip", "python3"}) {
    if (!find_on_path(program)) return std::string(program) + " is not on PATH: run scripts/setup --tests";
  }
  // A network of their own needs the right to make one (root, or a user namespace).
  const Ran own = run_program(*find_on_path("unshare"), {"-n", "true"});
  if (own.code != 0) return "this machine does not allow a network namespace (unshare -n): " + own.out;
  return {};
}

inline bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

class AgentRig {
 public:
  explicit AgentRig(const TempDir& dir)
      : home(dir / "home"), work(dir / "work"), standin(dir / "standin"), data(dir / "Lidwarden"), tmux_(dir / "tmux") {
    for (const auto& folder : {home, work, standin, dir / "tmp"}) std::filesystem::create_directories(folder);
    const std::string bin = path_to_utf8(agents_dir() / "node_modules" / ".bin");
    env = {
        {"HOME", path_to_utf8(home)},
        {"USERPROFILE", std::nullopt},
        {"APPDATA", path_to_utf8(dir.path())},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"LIDWARDEN_MACHINE", std::nullopt},
        {"PATH", bin + ":" + os::real_env("PATH").value_or("/usr/bin:/bin")},
        // Codex keeps its helpers out of the system's temporary folder.
        {"TMPDIR", path_to_utf8(dir / "tmp")},
        {"TERM", "xterm-256color"},
        {"CI", std::nullopt},
        // Claude Code: a key of the stand-in's, nothing but the model's traffic, no updates.
        {"ANTHROPIC_API_KEY", std::string(kClaudeKey)},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"DISABLE_AUTOUPDATER", "1"},
        {"DISABLE_TELEMETRY", "1"},
        {"DISABLE_ERROR_REPORTING", "1"},
        // Codex: its home, and the stand-in's key for the provider its config.toml names.
        {"CODEX_HOME", path_to_utf8(home / ".codex")},
        {"STANDIN_API_KEY", "standin-key"},
        // Gemini CLI: an API key; telemetry and updates are off in its settings.json.
        {"GEMINI_API_KEY", "standin-key"},
        {"GEMINI_TELEMETRY_ENABLED", "false"},
        {"GEMINI_CLI_HOME", std::nullopt},
    };
  }
  ~AgentRig() {
    if (started_) (void)run_program(*find_on_path("tmux"), {"-S", path_to_utf8(tmux_), "kill-server"}, env);
  }
  AgentRig(const AgentRig&) = delete;
  AgentRig& operator=(const AgentRig&) = delete;

  // `lidwarden <args>` as the person in this home runs it.
  Ran tool(std::vector<std::string> args) const { return run_program(built_program("lidwarden"), std::move(args), env); }
  // An agent's own command (claude mcp list ...), outside its terminal.
  Ran agent_command(const std::string& program, std::vector<std::string> args) const {
    return run_program(agents_dir() / "node_modules" / ".bin" / program, std::move(args), env);
  }
  // `command` through bash in `work`, outside the agent's terminal.
  Ran in_work(const std::string& command) const {
    return run_program("/bin/bash", {"-c", "cd '" + path_to_utf8(work) + "' && " + command}, env);
  }

  // Starts `command` (through bash, $STANDIN_URL set) in the agent's terminal, in `work`.
  bool start(const std::string& command) {
    const std::string in_network = "cd '" + path_to_utf8(work) + "' && exec unshare -n '" +
                                   path_to_utf8(agents_dir() / "in_own_network") + "' '" + path_to_utf8(standin) +
                                   "' \"$0\"";
    started_ = true;
    return tmux({"new-session", "-d", "-x", "200", "-y", "50", "bash", "-c", in_network, command}).code == 0;
  }
  // Types `text` (as one paste, so no key of it is taken for a shortcut), then presses Enter.
  bool type_line(const std::string& text) {
    if (tmux({"send-keys", "-l", text}).code != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return tmux({"send-keys", "Enter"}).code == 0;
  }
  bool keys(const std::string& key) { return tmux({"send-keys", key}).code == 0; }
  std::string screen() { return tmux({"capture-pane", "-p"}).out; }
  bool screen_shows(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, limit);
  }
  // Lets the stand-in give the answer it holds (the one that asks for the command).
  void go() { (void)write_atomic(standin / "go", ""); }
  std::string model_log() const { return read_file(standin / "model.log").value_or(""); }

  // The app's "panel" report's entry for the agent `key`; nothing while it is not listed.
  std::optional<Json> listed(const std::string& key) const {
    const Ran panel = tool({"panel", "--json"});
    const auto reply = parse_json_sorted(panel.out);
    if (panel.code != 0 || !reply || !reply->contains("agents")) return std::nullopt;
    for (const auto& agent : (*reply)["agents"]) {
      if (agent.value("id", "") == key) return agent;
    }
    return std::nullopt;
  }
  // The agent's hook state as the panel shows it ("working", "waiting", ...), "" when none.
  std::string state_of(const std::string& key) const {
    const auto agent = listed(key);
    if (!agent || !(*agent)["state"].is_string()) return "";
    return (*agent)["state"].get<std::string>();
  }

  static constexpr const char* kClaudeKey = "sk-ant-standin-0123456789abcdefghijklmn";

  std::filesystem::path home, work, standin, data;
  Env env;

 private:
  Ran tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", path_to_utf8(tmux_)});
    return run_program(*find_on_path("tmux"), std::move(args), env, std::chrono::seconds(20));
  }
  std::filesystem::path tmux_;
  bool started_ = false;
};

}  // namespace lw::test
