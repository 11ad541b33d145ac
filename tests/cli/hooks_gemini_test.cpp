// `lidwarden hooks` for Gemini CLI: what lands in its settings.json, what of the person's
// stays, and the installed command run the way Gemini CLI runs it.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "cli/hooks_gemini.h"
#include "cli/hooks_install.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/map_env.h"
#include "support/programs.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTool = "/opt/lw tools/lidwarden";
const std::string kTrust = std::string("Note: ") + kGeminiTrustNote + "\n";
// Gemini CLI runs hook commands through PowerShell on Windows, bash elsewhere.
#ifdef _WIN32
constexpr const char* kCall = "& ";
#else
constexpr const char* kCall = "";
#endif

struct Captured {
  int code = -1;
  std::string out;
  std::string err;
};

class CliGeminiHooks : public ::testing::Test {
 protected:
  CliGeminiHooks() { env.vars["USERPROFILE"] = path_to_utf8(home); }

  Captured run(const char* action, const char* agent = "gemini") {
    Captured result;
    Console console{[&](std::string_view text) { result.out += text; },
                    [&](std::string_view text) { result.err += text; }, [] { return std::optional<std::string>(); }};
    result.code = run_hooks(action, agent, env, path_from_utf8(kTool), console);
    return result;
  }
  std::optional<std::string> text() const { return read_file(settings); }
  void write(std::string_view bytes) {
    fs::create_directories(settings.parent_path());
    ASSERT_FALSE(os::write_file(settings, bytes, false));
  }
  std::string where() const { return path_to_utf8(settings); }
  void expect_python_reads() const {
    if (!test::python3()) return;
    const auto run = test::run_python({"-m", "json.tool", where()});
    EXPECT_EQ(run.code, 0) << run.out;
  }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path settings = home / ".gemini" / "settings.json";
  test::MapEnvironment env;
};

std::string hook_group(const char* matcher, const char* state, const char* end) {
  return fmt::format(
      "      {{\n"
      "{}"
      "        \"hooks\": [\n"
      "          {{\n"
      "            \"type\": \"command\",\n"
      "            \"command\": \"{}\\\"/opt/lw tools/lidwarden\\\" hook gemini {}\"\n"
      "          }}\n"
      "        ]\n"
      "      }}\n"
      "    ]{}\n",
      matcher ? fmt::format("        \"matcher\": \"{}\",\n", matcher) : "", kCall, state, end);
}

TEST_F(CliGeminiHooks, InstallIntoAnEmptyHomeThenRemove) {
  const std::string from_nothing = "{\n  \"hooks\": {\n    \"BeforeAgent\": [\n" +
                                   hook_group(nullptr, "working", ",") + "    \"BeforeTool\": [\n" +
                                   hook_group(nullptr, "working", ",") + "    \"Notification\": [\n" +
                                   hook_group("ToolPermission", "waiting", ",") + "    \"AfterAgent\": [\n" +
                                   hook_group(nullptr, "finished", ",") + "    \"SessionEnd\": [\n" +
                                   hook_group(nullptr, "idle", "") + "  }\n}";
  Captured r = run("install");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Installed the Gemini CLI hooks in {}\n", where()) + kTrust);
  EXPECT_EQ(text(), from_nothing);
  expect_python_reads();

  r = run("install");
  EXPECT_EQ(r.out, fmt::format("Already installed: the Gemini CLI hooks in {}\n", where()) + kTrust);
  EXPECT_EQ(text(), from_nothing);
  EXPECT_NE(run("status", "all").out.find(fmt::format("\nGemini CLI: installed in {}\n", where())), std::string::npos);

  r = run("remove");
  EXPECT_EQ(r.out, fmt::format("Removed the Gemini CLI hooks from {}\n", where()));
  EXPECT_EQ(text(), "{}");
  EXPECT_EQ(run("status", "gemini").out, fmt::format("Gemini CLI: not installed (they would go in {})\n", where()));
}

TEST_F(CliGeminiHooks, KeepsEverythingOfThePersons) {
  // In the tool's own form, so what remove leaves can be compared byte for byte.
  const OrderedJson original = *parse_json(R"({
    "general": {"vimMode": true},
    "hooksConfig": {"enabled": true, "disabled": ["audit"]},
    "hooks": {
      "BeforeTool": [{"matcher": "run_shell_command",
                      "hooks": [{"name": "audit", "type": "command", "command": "audit.sh", "timeout": 5000}]}],
      "AfterAgent": [{"hooks": [{"type": "command", "command": "say done"}]}],
      "SessionStart": [],
      "SessionEnd": [{"hooks": [{"type": "command", "command": "\"/opt/lw tools/lidwarden\" hook claude-code idle"}]}]
    },
    "mcpServers": {"x": {"command": "x-server", "args": ["--port", "1"]}}
  })");
  const std::string own_form = to_file_text(original);
  write(own_form);
  ASSERT_EQ(run("install").code, 0);
  const std::string installed = text().value_or("");
  expect_python_reads();
  const auto doc = parse_json(installed);
  ASSERT_TRUE(doc);
  // Ours come after the person's, in groups of their own; their hooks keep every member.
  EXPECT_EQ((*doc)["hooks"]["BeforeTool"][0], original["hooks"]["BeforeTool"][0]);
  EXPECT_EQ((*doc)["hooks"]["BeforeTool"][1]["hooks"][0]["command"],
            fmt::format("{}\"/opt/lw tools/lidwarden\" hook gemini working", kCall));
  EXPECT_EQ((*doc)["hooks"]["AfterAgent"].size(), 2u);
  EXPECT_EQ((*doc)["hooks"]["SessionEnd"][0], original["hooks"]["SessionEnd"][0]);
  EXPECT_EQ((*doc)["hooksConfig"], original["hooksConfig"]);

  EXPECT_EQ(run("install").out, fmt::format("Already installed: the Gemini CLI hooks in {}\n", where()) + kTrust);
  EXPECT_EQ(text(), installed);
  ASSERT_EQ(run("remove").code, 0);
  EXPECT_EQ(text(), own_form);
}

// A Windows install leaves the PowerShell form; it is ours wherever it is met.
TEST_F(CliGeminiHooks, KnowsThePowerShellFormAsOurs) {
  const HookSet windows{"Gemini CLI", "gemini", gemini_hook_set().hooks, true, "hooksConfig"};
  EXPECT_EQ(hook_command(windows, R"(C:\Program Files\Lidwarden\lidwarden.exe)", "waiting"),
            R"(& "C:\Program Files\Lidwarden\lidwarden.exe" hook gemini waiting)");
  write(R"({"hooks": {"SessionEnd": [{"hooks": [{"type": "command",
            "command": "& \"/opt/lw tools/lidwarden\" hook gemini idle"}]}]}})");
  const Captured r = run("remove");
  EXPECT_EQ(r.out, fmt::format("Removed the Gemini CLI hooks from {}\n", where()));
  EXPECT_EQ(text(), "{}");
}

TEST_F(CliGeminiHooks, SaysWhenTheSettingsTurnHooksOff) {
  write(R"({"hooksConfig": {"enabled": false}})");
  const std::string note = fmt::format(
      "Note: {} turns hooks off (\"hooksConfig\": {{\"enabled\": false}}), so Gemini CLI runs none of them.\n", where());
  Captured r = run("install");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Installed the Gemini CLI hooks in {}\n", where()) + note + kTrust);
  // The switch is the person's: it stays as it was.
  EXPECT_EQ(parse_json(text().value_or(""))->at("hooksConfig").dump(), R"({"enabled":false})");
  r = run("status", "gemini");
  EXPECT_EQ(r.out, fmt::format("Gemini CLI: installed in {}\n", where()) + note + kTrust);
}

TEST_F(CliGeminiHooks, LeavesAFileItCannotEditByteForByte) {
  const char* const files[] = {
      "{\n  // Gemini CLI's own reader takes comments; ours does not\n  \"general\": {}\n}",
      "{\"hooks\": {}, \"hooks\": {}}",
  };
  for (const char* bytes : files) {
    SCOPED_TRACE(bytes);
    write(bytes);
    for (const char* action : {"install", "remove", "status"}) {
      SCOPED_TRACE(action);
      const Captured r = run(action);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, fmt::format("lidwarden: {} is not a JSON object that can be edited safely (broken JSON, a "
                                   "member given twice, or a number out of range); it was left as it is. Fix it, "
                                   "then run the command again.\n",
                                   where()));
      EXPECT_EQ(text(), bytes);
    }
  }
}

// The command as installed, run the way Gemini CLI runs it (bash -c, the event's JSON
// on standard input), from a folder whose name needs the quotes.
TEST(CliGeminiE2e, InstalledCommandRunsThroughBash) {
  const auto bash = test::find_on_path("bash");
  if (test::built_program("lidwarden").extension() == ".exe" || !bash) GTEST_SKIP() << "runs bash";
  test::TempDir dir;
  const fs::path tool = dir.path() / "lw tools" / "lidwarden";
  fs::create_directories(tool.parent_path());
  fs::copy_file(test::built_program("lidwarden"), tool);
  const fs::path machine_file = dir.path() / "laptop.json";
  OrderedJson machine = os::default_machine();
  machine["clock"]["fixed_unix"] = 1760000000;
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(machine)));
  const fs::path appdata = dir.path() / "Roaming";

  const std::string command = hook_command(gemini_hook_set(), path_to_utf8(tool), "finished");
  os::Launch launch;
  launch.program = *bash;
  launch.args = {"-c", "printf '%s' '{\"session_id\":\"s-9\",\"hook_event_name\":\"AfterAgent\"}' | " + command};
  launch.env = {{"APPDATA", path_to_utf8(appdata)}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(60s);
  if (!code) child->kill();
  EXPECT_EQ(code, 0) << child->error_output();
  // Gemini CLI reads a hook's standard output as its answer: there must be none.
  EXPECT_EQ(child->output(), "");
  EXPECT_EQ(read_file(appdata / "Lidwarden" / "agent-events" / "gemini-session-s-9.json"),
            "{\n"
            "  \"agent\": \"gemini\",\n"
            "  \"session\": \"s-9\",\n"
            "  \"state\": \"finished\",\n"
            "  \"at\": 1760000000,\n"
            "  \"pid\": null,\n"
            "  \"pidStart\": null,\n"
            "  \"detail\": \"AfterAgent\"\n"
            "}");
}

}  // namespace
}  // namespace lw::cli
