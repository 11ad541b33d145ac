// The real coding agents (tests/agents: Claude Code, Codex and Gemini CLI from npm at
// pinned versions) as peers: each runs in a home of the test's own, in a network of its
// own with only loopback, against the model stand-in (tests/agents/model_standin.py), in
// a terminal of its own that tmux draws, so the test types into it and reads its screen.
//
// The agent, the app and every `lidwarden` call run in a process namespace of the rig's
// own (a "box" with its own /proc): the app counts every agent of the login, and there it
// sees the test's alone, whatever else this user runs (another test's fake "claude", the
// person's own Claude Code). Ending the box ends everything in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
  if (!find_on_path("nsenter")) return "nsenter is not on PATH";
  // Namespaces of their own need the right to make them (root, or a user namespace).
  const Ran own = run_program(*find_on_path("unshare"), {"-n", "--pid", "--fork", "--mount-proc", "true"});
  if (own.code != 0) return "this machine does not allow network and process namespaces (unshare): " + own.out;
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
    // The box's first process takes every other one in it along.
    if (box_) box_->kill();
  }

  // Makes the box; false with the reason in `why` when it cannot be made.
  bool make_box(std::string& why) {
    os::Launch launch;
    launch.program = *find_on_path("unshare");
    launch.args = {"--pid", "--fork", "--mount-proc", "--kill-child", "--", "sleep", "infinity"};
    box_ = os::start_child(launch, &why);
    if (!box_) return false;
    const std::string children = "/proc/" + std::to_string(box_->pid()) + "/task/" + std::to_string(box_->pid()) + "/children";
    eventually([&] { return !read_file(children).value_or("").empty(); }, std::chrono::seconds(10));
    init_ = read_file(children).value_or("");
    while (!init_.empty() && (init_.back() == ' ' || init_.back() == '\n')) init_.pop_back();
    if (init_.empty()) why = "the box's first process did not start";
    return !init_.empty();
  }
  // `launch` run in the box, in `folder` when one is given.
  os::Launch boxed(os::Launch launch, const std::optional<std::filesystem::path>& folder = std::nullopt) const {
    std::vector<std::string> args = {"-t", init_, "-p", "-m"};
    if (folder) args.push_back("--wd=" + path_to_utf8(*folder));
    args.push_back("--");
    args.push_back(path_to_utf8(launch.program));
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    launch.program = *find_on_path("nsenter");
    launch.args = std::move(args);
    return launch;
  }
  Ran run_boxed(const std::filesystem::path& program, std::vector<std::string> args,
                const std::optional<std::filesystem::path>& folder = std::nullopt,
                std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const os::Launch launch = boxed(os::Launch{program, std::move(args), env, false, false}, folder);
    return run_program(launch.program, launch.args, env, limit);
  }
  // The executable of the box's process `pid` (a pid as the box numbers them).
  std::string exe_of(std::uint32_t pid) const {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + init_ + "/root/proc/" + std::to_string(pid) + "/exe", ec).string();
  }
  AgentRig(const AgentRig&) = delete;
  AgentRig& operator=(const AgentRig&) = delete;

  // `lidwarden <args>` as the person in this home runs it.
  Ran tool(std::vector<std::string> args) const { return run_boxed(built_program("lidwarden"), std::move(args)); }
  // An agent's own command (claude mcp list ...), outside its terminal.
  Ran agent_command(const std::string& program, std::vector<std::string> args) const {
    return run_boxed(agents_dir() / "node_modules" / ".bin" / program, std::move(args));
  }
  // `command` through bash in `work`, outside the agent's terminal; in a network of its
  // own beside the model stand-in with `own_network`.
  Ran in_work(const std::string& command, bool own_network = false) const {
    if (!own_network) return run_boxed("/bin/bash", {"-c", command}, work);
    return run_boxed(*find_on_path("unshare"),
                     {"-n", path_to_utf8(agents_dir() / "in_own_network"), path_to_utf8(standin), command}, work,
                     std::chrono::seconds(120));
  }

  // Starts `command` (through bash, $STANDIN_URL set) in the agent's terminal, in `work`.
  bool start(const std::string& command) {
    const std::string in_network = "cd '" + path_to_utf8(work) + "' && exec unshare -n '" +
                                   path_to_utf8(agents_dir() / "in_own_network") + "' '" + path_to_utf8(standin) +
                                   "' \"$0\"";
    started_ = true;
    // The tmux server, and with it the agent, starts in the box; the test talks to it from
    // outside through its socket.
    return run_boxed(*find_on_path("tmux"), {"-S", path_to_utf8(tmux_), "new-session", "-d", "-x", "200", "-y", "50",
                                             "bash", "-c", in_network, command})
               .code == 0;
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
  std::unique_ptr<os::Child> box_;
  std::string init_;  // the pid of the box's first process, as this test sees it
};

}  // namespace lw::test
