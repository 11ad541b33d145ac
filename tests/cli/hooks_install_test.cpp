// `lidwarden hooks install|remove|status`: what lands in Claude Code's settings file, what
// of the person's stays, and what the tool says.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "support/map_env.h"
#include "cli/commands.h"
#include "cli/hooks_codex.h"
#include "cli/hooks_gemini.h"
#include "cli/hooks_install.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTool = "/opt/lw tools/lidwarden";

using MapEnvironment = lw::test::MapEnvironment;

const std::string kTrustNote = std::string("Note: ") + kGeminiTrustNote;

const char* const kFromNothing =
    "{\n"
    "  \"hooks\": {\n"
    "    \"UserPromptSubmit\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code working\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"PreToolUse\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code working\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"PermissionRequest\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code waiting\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"Notification\": [\n"
    "      {\n"
    "        \"matcher\": \"permission_prompt\",\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code waiting\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"Stop\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code finished\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"SessionEnd\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"type\": \"command\",\n"
    "            \"command\": \"\\\"/opt/lw tools/lidwarden\\\" hook claude-code idle\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "}";

// A person's settings, written by hand: other keys, hooks of their own on the events we
// use and on others, a hook of this tool's name for another agent, and unusual spacing.
const char* const kUserSettings = R"json({"model": "opus",  "permissions": {"allow": ["Bash(ls:*)"], "deny": []},
 "hooks": {
   "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit.sh", "timeout": 5}]}],
   "Stop": [{"hooks": [{"type": "command", "command": "say done"}]}],
   "PostToolUse": [{"matcher": "Edit|Write", "hooks": [{"type": "command", "command": "fmt.sh"}]}],
   "SessionStart": [],
   "Notification": [{"matcher": "idle_prompt", "hooks": [{"type": "command", "command": "\"/opt/lw tools/lidwarden\" hook codex waiting"}]}]
 },
 "env": {"A": "1"}, "ratio": 0.25, "big": 12345678901234, "note": "caf\u00e9"})json";

struct Captured {
  int code = -1;
  std::string out;
  std::string err;
};

class CliHooks : public ::testing::Test {
 protected:
  CliHooks() { env.vars["USERPROFILE"] = path_to_utf8(home); }

  Captured run(const char* action, const char* agent = "claude-code") {
    Captured result;
    Console console{[&](std::string_view text) { result.out += text; },
                    [&](std::string_view text) { result.err += text; }, [] { return std::optional<std::string>(); }};
    result.code = run_hooks(action, agent, env, path_from_utf8(kTool), console);
    return result;
  }

  std::optional<std::string> settings_text() const { return read_file(settings); }
  void write_settings(std::string_view text) {
    fs::create_directories(settings.parent_path());
    ASSERT_FALSE(os::write_file(settings, text, false));
  }
  std::string where() const { return path_to_utf8(settings); }
  // What status says of the other two agents when nothing of theirs is there.
  std::string others_not_installed() const {
    return fmt::format("Codex: not installed (it would go in {})\n"
                       "Gemini CLI: not installed (they would go in {})\n",
                       path_to_utf8(home / ".codex" / "config.toml"), path_to_utf8(home / ".gemini" / "settings.json"));
  }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path settings = home / ".claude" / "settings.json";
  MapEnvironment env;
};

// Read by a JSON reader written elsewhere.
void expect_python_reads(const fs::path& file) {
  if (test::built_program("lidwarden").extension() == ".exe") return;
  const auto python = test::find_on_path("python3");
  if (!python) return;
  os::Launch check;
  check.program = *python;
  check.args = {"-m", "json.tool", path_to_utf8(file)};
  check.capture_output = true;
  check.capture_errors = true;
  std::string error;
  auto child = os::start_child(check, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(60s);
  if (!code) child->kill();
  EXPECT_EQ(code, 0) << child->error_output();
}

// Our commands in a parsed settings document, in the order they appear.
std::vector<std::string> our_commands(const OrderedJson& doc) {
  std::vector<std::string> found;
  for (const auto& [event, list] : doc["hooks"].items()) {
    for (const auto& group : list) {
      for (const auto& hook : group.value("hooks", OrderedJson::array())) {
        const std::string command = hook.value("command", "");
        if (command.starts_with("\"/opt/lw tools/lidwarden\" hook claude-code ")) found.push_back(event + ": " + command);
      }
    }
  }
  return found;
}

TEST_F(CliHooks, InstallIntoAnEmptyHomeThenRemove) {
  ASSERT_FALSE(fs::exists(home));
  Captured r = run("install");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Installed the Claude Code hooks in {}\n", where()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(settings_text(), kFromNothing);
  expect_python_reads(settings);

  r = run("install", "claude-code");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Already installed: the Claude Code hooks in {}\n", where()));
  EXPECT_EQ(settings_text(), kFromNothing);

  r = run("status", "all");
  EXPECT_EQ(r.out, fmt::format("Claude Code: installed in {}\n", where()) + others_not_installed());

  r = run("remove");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Removed the Claude Code hooks from {}\n", where()));
  EXPECT_EQ(settings_text(), "{}");
  expect_python_reads(settings);

  r = run("remove");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Nothing to remove: no Claude Code hooks of this program in {}\n", where()));
  r = run("status", "all");
  EXPECT_EQ(r.out, fmt::format("Claude Code: not installed (they would go in {})\n", where()) + others_not_installed());
}

TEST_F(CliHooks, KeepsEverythingOfThePersons) {
  write_settings(kUserSettings);
  const OrderedJson original = *parse_json(kUserSettings);
  ASSERT_EQ(run("install").code, 0);
  const std::string installed = settings_text().value_or("");
  expect_python_reads(settings);
  auto doc = parse_json(installed);
  ASSERT_TRUE(doc);
  EXPECT_EQ(our_commands(*doc), (std::vector<std::string>{
                                    "PreToolUse: \"/opt/lw tools/lidwarden\" hook claude-code working",
                                    "Stop: \"/opt/lw tools/lidwarden\" hook claude-code finished",
                                    "Notification: \"/opt/lw tools/lidwarden\" hook claude-code waiting",
                                    "UserPromptSubmit: \"/opt/lw tools/lidwarden\" hook claude-code working",
                                    "PermissionRequest: \"/opt/lw tools/lidwarden\" hook claude-code waiting",
                                    "SessionEnd: \"/opt/lw tools/lidwarden\" hook claude-code idle",
                                }));
  // Ours come after the person's, in groups of their own.
  EXPECT_EQ((*doc)["hooks"]["PreToolUse"][0], original["hooks"]["PreToolUse"][0]);
  EXPECT_EQ((*doc)["hooks"]["Notification"][1]["matcher"], "permission_prompt");

  // Twice: not a byte changes.
  const Captured again = run("install");
  EXPECT_EQ(again.out, fmt::format("Already installed: the Claude Code hooks in {}\n", where()));
  EXPECT_EQ(settings_text(), installed);

  // Removed: every value as it was, in its order (the empty SessionStart list included).
  const Captured removed = run("remove", "claude-code");
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.out, fmt::format("Removed the Claude Code hooks from {}\n", where()));
  const auto back = parse_json(settings_text().value_or(""));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dump(), original.dump());

  // And a file in the tool's own form comes back byte for byte.
  const std::string own_form = to_file_text(original);
  write_settings(own_form);
  ASSERT_EQ(run("install").code, 0);
  ASSERT_EQ(run("remove").code, 0);
  EXPECT_EQ(settings_text(), own_form);
}

TEST_F(CliHooks, ReplacesItsOwnOlderEntriesAndKeepsTheirNeighbours) {
  // Written by hand from the earlier instructions: the path unquoted, one of ours sharing
  // a group with the person's, and a state no longer used there.
  write_settings(R"({"hooks": {
    "Stop": [{"hooks": [{"type": "command", "command": "say done"},
                        {"type": "command", "command": "/opt/lw tools/lidwarden hook claude-code finished"}]}],
    "PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "/opt/lw tools/lidwarden hook claude-code idle"}]}]
  }})");
  EXPECT_EQ(run("status", "all").out,
            fmt::format("Claude Code: not installed (they would go in {})\n", where()) + others_not_installed());
  ASSERT_EQ(run("install").code, 0);
  const auto doc = parse_json(settings_text().value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["hooks"]["Stop"].dump(),
            R"([{"hooks":[{"type":"command","command":"say done"}]},)"
            R"({"hooks":[{"type":"command","command":"\"/opt/lw tools/lidwarden\" hook claude-code finished"}]}])");
  EXPECT_EQ((*doc)["hooks"]["PreToolUse"].dump(),
            R"([{"hooks":[{"type":"command","command":"\"/opt/lw tools/lidwarden\" hook claude-code working"}]}])");
  EXPECT_EQ(our_commands(*doc).size(), 6u);

  // Only some of ours left: status says so, and install completes the set.
  ASSERT_EQ(run("remove").code, 0);
  write_settings(R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "\"/opt/lw tools/lidwarden\" hook claude-code finished"}]}]}})");
  EXPECT_EQ(run("status", "all").out,
            fmt::format("Claude Code: partly installed in {} (lidwarden hooks install completes them)\n", where()) +
                others_not_installed());
  ASSERT_EQ(run("install").code, 0);
  EXPECT_EQ(settings_text(), kFromNothing);
}

TEST_F(CliHooks, LeavesAFileItCannotEditByteForByte) {
  const char* const files[] = {
      "{\"model\": \"opus\",",           // cut off
      "[{\"hooks\": {}}]",               // not an object
      "\"hooks\"",
      "",
      "{\"hooks\": {}, \"hooks\": {}}",  // the rewrite would drop one
      "{\"limit\": 1e400}",              // the rewrite would change it
      "{\"hooks\": {}} trailing",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    write_settings(text);
    for (const char* action : {"install", "remove", "status"}) {
      SCOPED_TRACE(action);
      const Captured r = run(action);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, fmt::format("lidwarden: {} is not a JSON object that can be edited safely (broken JSON, a "
                                   "member given twice, or a number out of range); it was left as it is. Fix it, "
                                   "then run the command again.\n",
                                   where()));
      EXPECT_EQ(settings_text(), text);
    }
  }
  // No temporary file left beside it either.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(settings.parent_path())) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST_F(CliHooks, AllAgentsAndMissingPlaces) {
  const fs::path codex = home / ".codex" / "config.toml";
  const fs::path gemini = home / ".gemini" / "settings.json";
  Captured r = run("remove", "all");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Nothing to remove: there is no {}\nNothing to remove: there is no {}\n"
                               "Nothing to remove: there is no {}\n",
                               where(), path_to_utf8(codex), path_to_utf8(gemini)));
  EXPECT_FALSE(fs::exists(home));

  // An agent whose folder is missing is left out of "all"; Claude Code's never is.
  r = run("install", "all");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Installed the Claude Code hooks in {}\n"
                               "Codex: skipped, there is no {} (lidwarden hooks install codex installs it anyway)\n"
                               "Gemini CLI: skipped, there is no {} (lidwarden hooks install gemini installs it "
                               "anyway)\n",
                               where(), path_to_utf8(codex.parent_path()), path_to_utf8(gemini.parent_path())));
  EXPECT_FALSE(fs::exists(codex.parent_path()));
  EXPECT_FALSE(fs::exists(gemini.parent_path()));

  fs::create_directories(gemini.parent_path());
  r = run("install", "all");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Already installed: the Claude Code hooks in {}\n"
                               "Codex: skipped, there is no {} (lidwarden hooks install codex installs it anyway)\n"
                               "Installed the Gemini CLI hooks in {}\n{}\n",
                               where(), path_to_utf8(codex.parent_path()), path_to_utf8(gemini), kTrustNote));
  EXPECT_EQ(run("status", "all").out, fmt::format("Claude Code: installed in {}\n"
                                                  "Codex: not installed (it would go in {})\n"
                                                  "Gemini CLI: installed in {}\n{}\n",
                                                  where(), path_to_utf8(codex), path_to_utf8(gemini), kTrustNote));

  // Without a home only the agent with a folder of its own named in the environment is
  // reached, and the missing home still makes the exit code 1.
  env.vars.clear();
  r = run("install", "all");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "lidwarden: can't find your home folder (neither USERPROFILE nor HOME is set)\n");
  EXPECT_EQ(r.out, "");
  env.vars["CODEX_HOME"] = path_to_utf8(dir.path() / "codex-home");
  fs::create_directories(dir.path() / "codex-home");
  r = run("install", "all");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "lidwarden: can't find your home folder (neither USERPROFILE nor HOME is set)\n");
  EXPECT_EQ(r.out, fmt::format("Installed the Codex notify hook in {}\n",
                               path_to_utf8(dir.path() / "codex-home" / "config.toml")));
}

TEST(CliHooksCommandLine, ActionsAndAgents) {
  struct Case {
    std::vector<std::string> argv;
    const char* args;  // the invocation's arguments, or the usage error
  };
  const Case cases[] = {
      {{"hooks", "install"}, R"({"action":"install","agent":"all"})"},
      {{"hooks", "install", "claude-code"}, R"({"action":"install","agent":"claude-code"})"},
      {{"hooks", "remove", "gemini"}, R"({"action":"remove","agent":"gemini"})"},
      {{"hooks", "status"}, R"({"action":"status","agent":"all"})"},
      {{"hooks", "add"}, "hooks needs install, remove or status (got \"add\")"},
      {{"hooks", "install", "cursor-agent"}, "hooks needs claude-code, codex, gemini or all (got \"cursor-agent\")"},
      {{"hooks", "status", "claude-code"}, "hooks status takes no agent"},
      {{"hooks", "install", "codex"}, R"({"action":"install","agent":"codex"})"},
      // Everyday names.
      {{"hooks", "install", "claude"}, R"({"action":"install","agent":"claude-code"})"},
      {{"hooks", "remove", "gemini-cli"}, R"({"action":"remove","agent":"gemini"})"},
      {{"hooks", "install", "codex-cli"}, R"({"action":"install","agent":"codex"})"},
      {{"hooks", "install", "Claude"}, "hooks needs claude-code, codex, gemini or all (got \"Claude\")"},
      {{"hooks"},
       "usage: lidwarden hooks install [claude-code|codex|gemini|all] | hooks remove [claude-code|codex|gemini|all] "
       "| hooks status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto parsed = parse_command_line(c.argv);
    if (const auto* call = std::get_if<Invocation>(&parsed)) {
      EXPECT_EQ(call->kind, Invocation::Kind::kHooks);
      EXPECT_EQ(call->args.dump(), c.args);
    } else {
      EXPECT_EQ(std::get<UsageError>(parsed).message, c.args);
      EXPECT_EQ(std::get<UsageError>(parsed).subcommand, "hooks");
    }
  }
}

TEST(CliHooksPlace, UserProfileThenHome) {
  MapEnvironment env;
  env.vars = {{"USERPROFILE", "/u/profile"}, {"HOME", "/u/home"}};
  EXPECT_EQ(claude_settings_path(env), path_from_utf8("/u/profile") / ".claude" / "settings.json");
  EXPECT_EQ(gemini_settings_path(env), path_from_utf8("/u/profile") / ".gemini" / "settings.json");
  env.vars["GEMINI_CLI_HOME"] = "/u/gemini";
  EXPECT_EQ(gemini_settings_path(env), path_from_utf8("/u/gemini") / ".gemini" / "settings.json");
#ifndef _WIN32
  env.vars = {{"USERPROFILE", ""}, {"HOME", "/u/home"}};
  EXPECT_EQ(claude_settings_path(env), path_from_utf8("/u/home") / ".claude" / "settings.json");
  EXPECT_EQ(codex_config_path(env), path_from_utf8("/u/home") / ".codex" / "config.toml");
#endif
}

// The built tool, with its own path in what each agent runs and the home from the
// environment.
TEST(CliHooksE2e, InstallsWithItsOwnPath) {
  test::TempDir dir;
  const fs::path settings = dir.path() / ".claude" / "settings.json";
  const fs::path codex = dir.path() / ".codex" / "config.toml";
  const fs::path gemini = dir.path() / ".gemini" / "settings.json";
  fs::create_directories(codex.parent_path());
  fs::create_directories(gemini.parent_path());
  os::Launch launch;
  launch.program = test::built_program("lidwarden");
  launch.args = {"hooks", "install"};
  launch.env = {{"USERPROFILE", path_to_utf8(dir.path())},
                {"HOME", path_to_utf8(dir.path())},
                {"CODEX_HOME", std::nullopt},
                {"GEMINI_CLI_HOME", std::nullopt}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(60s);
  if (!code) child->kill();
  EXPECT_EQ(code, 0) << child->error_output();
  EXPECT_EQ(child->output(), fmt::format("Installed the Claude Code hooks in {}\n"
                                         "Installed the Codex notify hook in {}\n"
                                         "Installed the Gemini CLI hooks in {}\n{}\n",
                                         path_to_utf8(settings), path_to_utf8(codex), path_to_utf8(gemini), kTrustNote));
  const std::string tool = path_to_utf8(test::built_program("lidwarden"));
  const auto doc = parse_json(read_file(settings).value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["hooks"]["Stop"][0]["hooks"][0]["command"], claude_hook_command(tool, "finished"));
  EXPECT_EQ(read_file(codex), codex_notify_line(tool) + "\n");
  const auto gemini_doc = parse_json(read_file(gemini).value_or(""));
  ASSERT_TRUE(gemini_doc);
  EXPECT_EQ((*gemini_doc)["hooks"]["AfterAgent"][0]["hooks"][0]["command"],
            hook_command(gemini_hook_set(), tool, "finished"));
}

}  // namespace
}  // namespace lw::cli
