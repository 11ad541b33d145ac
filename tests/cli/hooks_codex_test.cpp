// `lidwarden hooks` for Codex: the notify line in config.toml, every other byte of the
// file kept, someone else's notify left alone, and the hook taking Codex's extra argument.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/hooks_codex.h"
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
constexpr const char* kOurLine = R"(notify = ["/opt/lw tools/lidwarden", "hook", "codex", "finished"])";

struct Captured {
  int code = -1;
  std::string out;
  std::string err;
};

class CliCodexNotify : public ::testing::Test {
 protected:
  CliCodexNotify() { env.vars["USERPROFILE"] = path_to_utf8(home); }

  Captured run(const char* action, const char* agent = "codex", std::string_view tool = kTool) {
    Captured result;
    Console console{[&](std::string_view text) { result.out += text; },
                    [&](std::string_view text) { result.err += text; }, [] { return std::optional<std::string>(); }};
    result.code = run_hooks(action, agent, env, path_from_utf8(tool), console);
    return result;
  }
  std::optional<std::string> text() const { return read_file(config); }
  void write(std::string_view bytes) {
    fs::create_directories(config.parent_path());
    ASSERT_FALSE(os::write_file(config, bytes, false));
  }
  std::string where() const { return path_to_utf8(config); }

  // tomllib's values of the file, or nothing where the peer does not run.
  std::optional<Json> peer_values() const {
    if (!test::python3()) return std::nullopt;
    std::string error;
    auto values = test::python_toml_values(config, error);
    EXPECT_TRUE(values) << error;
    return values;
  }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path config = home / ".codex" / "config.toml";
  test::MapEnvironment env;
};

TEST_F(CliCodexNotify, InstallIntoAnEmptyHomeThenRemove) {
  Captured r = run("install");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Installed the Codex notify hook in {}\n", where()));
  EXPECT_EQ(text(), std::string(kOurLine) + "\n");
  if (const auto values = peer_values()) {
    EXPECT_EQ(values->dump(), R"({"notify":["/opt/lw tools/lidwarden","hook","codex","finished"]})");
  }

  r = run("install");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Already installed: the Codex notify hook in {}\n", where()));
  EXPECT_EQ(text(), std::string(kOurLine) + "\n");

  r = run("status", "all");
  EXPECT_EQ(r.out, fmt::format("Claude Code: not installed (they would go in {})\n"
                               "Codex: installed in {}\n"
                               "Gemini CLI: not installed (they would go in {})\n",
                               path_to_utf8(home / ".claude" / "settings.json"), where(),
                               path_to_utf8(home / ".gemini" / "settings.json")));

  r = run("remove");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fmt::format("Removed the Codex notify hook from {}\n", where()));
  EXPECT_EQ(text(), "");
  r = run("remove");
  EXPECT_EQ(r.out, fmt::format("Nothing to remove: no Codex notify hook of this program in {}\n", where()));
  EXPECT_NE(run("status", "all").out.find("\nCodex: not installed (it would go in " + where() + ")\n"),
            std::string::npos);
}

// A person's config.toml, and one as the app's "Approve everything" leaves it: our line
// goes in first, before any table, and everything else keeps its bytes.
TEST_F(CliCodexNotify, KeepsEveryOtherByteOfTheFile) {
  const std::string people =
      "# my Codex settings\n"
      "model = \"gpt-5\"   # the default\n"
      "approval_policy = \"never\"\n"
      "sandbox_mode = \"danger-full-access\"\n"
      "instructions = \"\"\"\n"
      "notify = [\"not\", \"a key\"]\n"
      "\"\"\"\n"
      "writable_roots = [\n"
      "  \"/tmp\",\n"
      "]\n"
      "\n"
      "[tui]\n"
      "notifications = true\n"
      "\n"
      "[profiles.fast]\n"
      "notify = [\"say\", \"fast\"]\n"
      "model = 'o4-mini'";  // no line end at the end
  struct Case {
    const char* what;
    std::string before;
    std::string installed;
  };
  const Case cases[] = {
      {"hand-written", people, std::string(kOurLine) + "\n" + people},
      {"CR LF and a byte-order mark", "\xEF\xBB\xBFmodel = \"gpt-5\"\r\n[tui]\r\nnotifications = true\r\n",
       "\xEF\xBB\xBF" + std::string(kOurLine) + "\r\nmodel = \"gpt-5\"\r\n[tui]\r\nnotifications = true\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.before);
    const auto before = peer_values();
    ASSERT_EQ(run("install").code, 0);
    EXPECT_EQ(text(), c.installed);
    if (auto after = peer_values(); after && before) {
      EXPECT_EQ((*after)["notify"].dump(), R"(["/opt/lw tools/lidwarden","hook","codex","finished"])");
      after->erase("notify");
      EXPECT_EQ(after->dump(), before->dump());
    }
    const Captured again = run("install");
    EXPECT_EQ(again.out, fmt::format("Already installed: the Codex notify hook in {}\n", where()));
    EXPECT_EQ(text(), c.installed);
    const Captured removed = run("remove");
    EXPECT_EQ(removed.out, fmt::format("Removed the Codex notify hook from {}\n", where()));
    EXPECT_EQ(text(), c.before);
  }
}

TEST_F(CliCodexNotify, KnowsItsOwnLineHoweverWritten) {
  struct Case {
    const char* line;
    const char* status;  // what status says of it
    bool installed;      // install leaves it as it is
  };
  const Case cases[] = {
      {R"(notify = ['/opt/lw tools/lidwarden', 'hook', 'codex', 'finished']  # for Lidwarden)", "installed in", true},
      {R"("notify"=[ "\u002Fopt/lw tools/lidwarden","hook" ,"codex","finished", ])", "installed in", true},
      {R"(notify = ["/opt/lw tools/lidwarden", "hook", "codex", "idle"])", "an older notify of this program in",
       false},
      {R"(notify = ["/opt/lw tools/lidwarden", "hook", "codex", "finished", "--quiet"])",
       "an older notify of this program in", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = std::string("model = \"gpt-5\"\n") + c.line + "\n[tui]\n";
    write(before);
    EXPECT_EQ(run("status", "codex").out.rfind(fmt::format("Codex: {} {}", c.status, where()), 0), 0u);
    const Captured r = run("install");
    EXPECT_EQ(r.code, 0);
    if (c.installed) {
      EXPECT_EQ(r.out, fmt::format("Already installed: the Codex notify hook in {}\n", where()));
      EXPECT_EQ(text(), before);
    } else {
      EXPECT_EQ(r.out, fmt::format("Installed the Codex notify hook in {}\n", where()));
      EXPECT_EQ(text(), std::string("model = \"gpt-5\"\n") + kOurLine + "\n[tui]\n");
    }
    write(before);
    EXPECT_EQ(run("remove").out, fmt::format("Removed the Codex notify hook from {}\n", where()));
    EXPECT_EQ(text(), "model = \"gpt-5\"\n[tui]\n");
  }
}

TEST_F(CliCodexNotify, LeavesSomeoneElsesNotifyAlone) {
  const char* const lines[] = {
      R"(notify = ["python3", "/home/me/.codex/notify.py"])",
      R"(notify = ["/usr/local/bin/lidwarden", "hook", "codex", "finished"])",  // another copy of the tool
      R"(notify = "say done")",
      "notify = [\n  \"terminal-notifier\",\n]",  // spread over lines: not one we wrote
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::string before = std::string("model = \"gpt-5\"\n") + line + "\n";
    write(before);
    const Captured r = run("install");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    const std::string first_line(std::string_view(line).substr(0, std::string_view(line).find('\n')));
    EXPECT_EQ(r.err, fmt::format("lidwarden: {} already names a notify program:\n"
                                 "  {}\n"
                                 "Codex runs only one, so it was left as it is. Either have that program also run\n"
                                 "  \"/opt/lw tools/lidwarden\" hook codex finished\n"
                                 "(Codex's JSON argument may follow; it is ignored), or put this line in place of "
                                 "it:\n"
                                 "  {}\n",
                                 where(), first_line, kOurLine));
    EXPECT_EQ(text(), before);
    EXPECT_EQ(run("status", "codex").out, fmt::format("Codex: not installed; {} names another notify program\n", where()));
    const Captured removed = run("remove");
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, fmt::format("Nothing to remove: no Codex notify hook of this program in {}\n", where()));
    EXPECT_EQ(text(), before);
  }
}

TEST_F(CliCodexNotify, LeavesAFileItCannotEditByteForByte) {
  const std::string twice = std::string(kOurLine) + "\nmodel = \"gpt-5\"\nnotify = [\"say\"]\n";
  write(twice);
  for (const char* action : {"install", "remove", "status"}) {
    SCOPED_TRACE(action);
    const Captured r = run(action);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, fmt::format("lidwarden: {} sets notify more than once, which is not valid TOML; it was left as "
                                 "it is. Fix it, then run the command again.\n",
                                 where()));
    EXPECT_EQ(text(), twice);
  }
  // A folder where the file should be.
  fs::remove(config);
  fs::create_directories(config);
  const Captured r = run("install");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, fmt::format("lidwarden: can't read {}\n", where()));
  EXPECT_TRUE(fs::is_directory(config));
}

// Windows paths and other awkward ones are written as TOML basic strings that read back
// as the very path, and are known as ours the next time.
TEST_F(CliCodexNotify, PathsAreWrittenAsTomlStrings) {
  struct Case {
    const char* tool;
    const char* line;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Lidwarden\lidwarden.exe)",
       R"(notify = ["C:\\Program Files\\Lidwarden\\lidwarden.exe", "hook", "codex", "finished"])"},
      {R"(/opt/"odd" name/lidwarden)", R"(notify = ["/opt/\"odd\" name/lidwarden", "hook", "codex", "finished"])"},
      {"/opt/tab\there/lidwarden", R"(notify = ["/opt/tab\u0009here/lidwarden", "hook", "codex", "finished"])"},
      {"/opt/caf\xC3\xA9/lidwarden", "notify = [\"/opt/caf\xC3\xA9/lidwarden\", \"hook\", \"codex\", \"finished\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    fs::remove_all(config.parent_path());
    ASSERT_EQ(run("install", "codex", c.tool).code, 0);
    EXPECT_EQ(text(), std::string(c.line) + "\n");
    EXPECT_EQ(codex_notify_line(c.tool), c.line);
    if (const auto values = peer_values()) {
      EXPECT_EQ((*values)["notify"][0], c.tool);
    }
    EXPECT_EQ(run("install", "codex", c.tool).out, fmt::format("Already installed: the Codex notify hook in {}\n", where()));
  }
}

TEST(CliCodexPlace, CodexHomeThenTheHomeFolder) {
  test::MapEnvironment env;
  env.vars = {{"USERPROFILE", "/u/profile"}, {"CODEX_HOME", "/u/codex"}};
  EXPECT_EQ(codex_config_path(env), path_from_utf8("/u/codex") / "config.toml");
  env.vars["CODEX_HOME"] = "";
  EXPECT_EQ(codex_config_path(env), path_from_utf8("/u/profile") / ".codex" / "config.toml");
}

// Codex runs its notify program with the event as one more argument, JSON that may be
// long and may start with anything; the hook takes its two words and ignores the rest.
TEST(CliHookArguments, WordsAfterTheStateAreIgnored) {
  const std::vector<std::string> extras[] = {
      {R"({"type":"agent-turn-complete","thread-id":"t1","turn-id":"7","input-messages":["hi"]})"},
      {"--not-an-option", "-x", "more"},
      {"--help"},
  };
  for (const auto& extra : extras) {
    SCOPED_TRACE(extra[0]);
    std::vector<std::string> argv = {"hook", "codex", "finished"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto parsed = parse_command_line(argv);
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
    EXPECT_EQ(std::get<Invocation>(parsed).kind, Invocation::Kind::kHook);
    EXPECT_EQ(std::get<Invocation>(parsed).args.dump(), R"({"agent":"codex","state":"finished"})");
  }
  // A person's mistakes before the state word are still usage errors.
  for (const auto& argv : std::vector<std::vector<std::string>>{{"hook", "codex", "busy", "{}"}, {"hook", "codex"}}) {
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line(argv)));
  }
}

TEST(CliHookArguments, BuiltToolTakesCodexsJsonArgument) {
  test::TempDir dir;
  const fs::path machine_file = dir.path() / "laptop.json";
  OrderedJson machine = os::default_machine();
  machine["clock"]["fixed_unix"] = 1760000000;
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(machine)));
  const fs::path appdata = dir.path() / "Roaming";

  os::Launch launch;
  launch.program = test::built_program("lidwarden");
  launch.args = {"hook", "codex", "finished",
                 R"({"type":"agent-turn-complete","thread-id":"t1","turn-id":"7","cwd":"/w","input-messages":["hi"],)"
                 R"("last-assistant-message":"done"})"};
  launch.env = {{"APPDATA", path_to_utf8(appdata)}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(60s);
  if (!code) child->kill();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(child->output(), "");
  EXPECT_EQ(child->error_output(), "");
  EXPECT_EQ(read_file(appdata / "Lidwarden" / "agent-events" / "codex-session-unknown.json"),
            "{\n"
            "  \"agent\": \"codex\",\n"
            "  \"session\": \"unknown\",\n"
            "  \"state\": \"finished\",\n"
            "  \"at\": 1760000000,\n"
            "  \"pid\": null,\n"
            "  \"pidStart\": null,\n"
            "  \"detail\": null\n"
            "}");
}

}  // namespace
}  // namespace lw::cli
