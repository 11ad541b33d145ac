// The built `lidwarden` executable against a stand-in app serving its request folder, as
// a person or an agent would run it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/catalogue.h"
#include "common/paths.h"
#include "power/markers.h"
#include "responder.h"
#include "settings/config.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Kept compact and with sorted keys, the form of the other replies in these tests, since the
// --json tests compare the tool's whole output with this text plus one newline.
constexpr const char* kStatusReply =
    R"({"apps_using_cpu":[{"cpu_percent":37.4,"name":"chrome","while_closed":"slow"}],"has_lid":true,"holds":[],)"
    R"("keeping_awake":true,"lid_closed":false,"mode":"auto","ok":true,"platform":"windows","preset":"balanced",)"
    R"("status":"Keeps working · Claude Code is working","watch_list":[],"watching":[{"cpu_percent":12.3,)"
    R"("idle_minutes":0,"keeps_awake":true,"name":"Claude Code","project":"","working":true}],)"
    R"("will_stay_awake_closed":true})";

// A small app: answers status and schema, and changes quiet_minutes through set, holding
// it to 1-240 as the app does.
struct SmallApp {
  // Each path returns a reply, so the tool is never left waiting for one. Of these replies only
  // schema is built from config, which makes it the one that shows what an earlier set has stored.
  std::optional<std::string> operator()(const std::string& command, const Json& args) {
    if (command == "status") return std::string(kStatusReply);
    if (command == "schema") return to_reply_text(schema_reply(config, "config.json"));
    if (command == "hold") return to_reply_text({{"ok", true}, {"hold", {{"reason", args.value("reason", "")}}}});
    if (command == "set") {
      std::string key = args.value("key", "");
      // Both spellings reach the same setting: "quiet-minutes" becomes "quiet_minutes" before the
      // comparison.
      std::replace(key.begin(), key.end(), '-', '_');
      if (key == "quiet_minutes" && args.contains("value")) {
        const Json& value = args["value"];
        std::uint32_t minutes = 0;
        // The value may be a JSON number, as in the 10 sent by the MCP client test, or a string of
        // digits. Anything else, such as "soon", gets the refusal below.
        if (value.is_number_unsigned()) {
          minutes = value.get<std::uint32_t>();
        } else if (value.is_string() && !value.get<std::string>().empty() && value.get<std::string>().size() < 9 &&
                   value.get<std::string>().find_first_not_of("0123456789") == std::string::npos) {
          // The checks above leave one to eight digits, at most 99999999, so stoul can't throw and
          // the result fits in 32 bits. An empty string has to be kept out because stoul throws on
          // it.
          minutes = static_cast<std::uint32_t>(std::stoul(value.get<std::string>()));
        } else {
          return std::string(R"({"error":"quiet_minutes needs a number of minutes","ok":false})");
        }
        // 500 is stored as 240 and 0 as 1. The reply doesn't mention the adjustment, so the "240,
        // not 500" expected of the tool can't be taken from it.
        config.quiet_minutes = std::clamp<std::uint32_t>(minutes, 1, 240);
        return std::string(R"({"ok":true,"status":"Keeps working · Claude Code is working"})");
      }
      // An unknown key ends up here, and so does quiet_minutes sent without a value.
      return to_reply_text({{"error", key + " needs a known key"}, {"ok", false}});
    }
    return to_reply_text({{"error", "Unknown command " + command}, {"ok", false}});
  }
  Config config;
};

// A code of -1 means that the tool did not start or did not finish in time, which keeps both apart
// from the exit codes 0, 1 and 3 that the tests expect.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class CliE2e : public ::testing::Test {
 protected:
  // Runs the built tool to its end and collects both streams. APPDATA points into the test's own
  // folder, so the data of an installed app is not touched. Entries from env are added after the
  // defaults; a test that sets LIDWARDEN_MACHINE therefore counts on the later entry winning over
  // the nullopt.
  ToolRun lidwarden(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    os::Launch launch;
    launch.program = test::built_program("lidwarden");
    launch.args = std::move(args);
    launch.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", std::nullopt}};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    ToolRun run;
    if (!child) {
      ADD_FAILURE() << error;
      return run;
    }
    run.code = child->wait(60s).value_or(-1);
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }

  // Must stay declared before data, whose initialiser uses it. The Lidwarden folder is only named
  // here and not created, which WithoutTheAppNothingIsWritten depends on.
  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
};

TEST_F(CliE2e, StatusForPeopleAndForScripts) {
  test::Responder app(data, SmallApp{});
  ToolRun run = lidwarden({"status"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Keeps working · Claude Code is working\n"
            "Mode: auto · Preset: balanced · Lid: open\n"
            "Keeping awake: yes · with the lid closed: yes\n"
            "Agents:\n"
            "  Claude Code: working, 12.3% CPU\n"
            "Apps using the processor (and what happens to them with the lid closed):\n"
            "  chrome  37.4% CPU  slow\n");
  EXPECT_EQ(run.err, "");

  run = lidwarden({"status", "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kStatusReply) + "\n");
  // Both runs send the same request: --json changes how the reply is printed, not what is asked.
  EXPECT_EQ(app.requests(), (std::vector<std::string>{R"({"args":{},"cmd":"status"})", R"({"args":{},"cmd":"status"})"}));
  std::error_code ec;
  // is_empty returns false when it meets an error, so these also fail if a folder is missing. Both
  // folders must exist and hold no leftover request or reply.
  EXPECT_TRUE(std::filesystem::is_empty(data / "requests", ec));
  EXPECT_TRUE(std::filesystem::is_empty(data / "replies", ec));
}

TEST_F(CliE2e, WithoutTheAppNothingIsWritten) {
  // No folder, no request: the missing heartbeat answers before anything is written (and
  // before the time limit, as bench/status_not_running.sh measures).
  ToolRun run = lidwarden({"status", "--timeout", "5"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Lidwarden isn't running\n");
  EXPECT_FALSE(std::filesystem::exists(data));

  // A heartbeat left behind by an app that has ended tells the same.
  std::filesystem::create_directories(data);
  // The folder and a heartbeat are both present this time, so the tool has to judge the heartbeat
  // itself and can't rely on finding none.
  write_heartbeat(data, 1750000000, 0, 1);
  run = lidwarden({"hold", "--minutes", "30", "--timeout", "5"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Lidwarden isn't running\n");
  // A request left behind could be picked up by an app started later, long after the person was
  // told that it isn't running.
  EXPECT_FALSE(std::filesystem::exists(data / "requests"));
}

TEST_F(CliE2e, SetSaysWhatIsStored) {
  test::Responder app(data, SmallApp{});
  ToolRun run = lidwarden({"set", "quiet_minutes", "500"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "quiet_minutes set to 240, not 500: the most it allows is 240.\n"
            "Now: Keeps working · Claude Code is working\n");
  // 7 lies within 1 to 240, so the answer has no "not" part, and it names the key with an
  // underscore although it was typed with a dash.
  run = lidwarden({"set", "quiet-minutes", "7"});
  EXPECT_EQ(run.out, "quiet_minutes set to 7.\nNow: Keeps working · Claude Code is working\n");
}

TEST_F(CliE2e, ARefusalExitsWith3WithTheAppsMessage) {
  test::Responder app(data, SmallApp{});
  const ToolRun run = lidwarden({"set", "quiet_minutes", "soon"});
  // 3 says that the app answered and refused, unlike the 1 given when no app is running, so a
  // script can tell the two apart.
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quiet_minutes needs a number of minutes\n");
}

TEST_F(CliE2e, TextOutsideAsciiArrivesIntact) {
  test::Responder app(data, SmallApp{});
  const ToolRun run = lidwarden({"hold", "--reason", "Überprüfung läuft ✓ 検証", "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(app.requests(), std::vector<std::string>{R"({"args":{"reason":"Überprüfung läuft ✓ 検証"},"cmd":"hold"})"});
  EXPECT_EQ(run.out, R"({"hold":{"reason":"Überprüfung läuft ✓ 検証"},"ok":true})"
                     "\n");
}

TEST_F(CliE2e, TheSimulatedLaptopsEnvironmentNamesTheDataDirectory) {
  // The app run against a machine file takes APPDATA from it; the tool must look there too.
  test::TempDir elsewhere;
  const auto machine = dir.path() / "laptop.json";
  // write_file returns something that tests true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(os::write_file(machine, to_reply_text({{"environment", {{"APPDATA", path_to_utf8(elsewhere.path())}}}}),
                              false));
  // Only elsewhere is served, while APPDATA in the tool's environment still names dir. A reply can
  // therefore arrive only if the path in the machine file takes precedence.
  test::Responder app(elsewhere.path() / "Lidwarden", SmallApp{});
  const ToolRun run = lidwarden({"status", "--json"}, {{"LIDWARDEN_MACHINE", path_to_utf8(machine)}});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kStatusReply) + "\n");
}

// As an agent runs it: no controlling terminal (setsid), and standard input a pipe that
// carries the very answer the person would type.
TEST_F(CliE2e, SafetyWithoutATerminalChangesNothing) {
  if (test::built_program("lidwarden").extension() == ".exe") GTEST_SKIP() << "setsid is a Linux program";
  const auto setsid = test::find_on_path("setsid");
  if (!setsid) GTEST_SKIP() << "setsid (util-linux) is not on PATH";
  test::Responder app(data, SmallApp{});
  os::Launch launch;
  launch.program = "/bin/sh";
  // The arguments after the script become $0 and $1, here setsid and the tool, so their paths need
  // no quoting inside the script. With -w, setsid waits and passes on the tool's exit code;
  // without it, a setsid that forks would return 0 at once and the check for 1 would fail.
  launch.args = {"-c", "printf 'heat_guard off\\n' | exec \"$0\" -w \"$1\" safety heat_guard off",
                 path_to_utf8(*setsid), path_to_utf8(test::built_program("lidwarden"))};
  launch.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", std::nullopt}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(60s);
  // wait gives nullopt when the time runs out, for instance if the tool sat waiting for an answer.
  // The child is then ended before its output is read, and the code counts as -1.
  if (!code) child->kill();
  EXPECT_EQ(code.value_or(-1), 1);
  EXPECT_EQ(child->output(), "");
  EXPECT_EQ(child->error_output(),
            "lidwarden safety: this asks you to type a confirmation at a terminal, and there is none here (an "
            "agent's commands run without one). Nothing was changed.\n");
  // The refusal comes before the app is asked anything at all, so not even a status request may
  // appear.
  EXPECT_TRUE(app.requests().empty());
}

// The official MCP SDK's client against `lidwarden mcp`, when Node and the SDK are here.
TEST_F(CliE2e, TheOfficialSdkClientTalksToTheServer) {
  std::string skip;
  // An empty result means that something the client needs isn't here, and skip then says what.
  auto launch = test::mcp_client_launch(skip);
  if (!launch) GTEST_SKIP() << skip;

  test::Responder app(data, SmallApp{});
  // This assignment replaces the whole env list, so all three entries are given together.
  // LIDWARDEN_BIN hands the client the path of the built tool.
  launch->env = {{"APPDATA", path_to_utf8(dir.path())},
                 {"LIDWARDEN_MACHINE", std::nullopt},
                 {"LIDWARDEN_BIN", path_to_utf8(test::built_program("lidwarden"))}};
  std::string error;
  auto child = os::start_child(*launch, &error);
  ASSERT_TRUE(child) << error;
  const auto code = child->wait(120s);
  if (!code) child->kill();
  // The client reports through its exit code, so both of its streams are printed when that isn't
  // 0; otherwise the reason for a failure would be lost.
  EXPECT_EQ(code.value_or(-1), 0) << child->output() << child->error_output();
  // The server sent the app what the client asked for, and no hold from the calls its
  // schemas forbid.
  const auto requests = app.requests();
  for (const auto& request : requests) EXPECT_EQ(request.find(R"("cmd":"hold")"), std::string::npos) << request;
  // The 10 must arrive as a number and not as "10", with the members in sorted order, because the
  // whole request text is compared. Other requests may stand before or after it.
  EXPECT_NE(std::find(requests.begin(), requests.end(), R"({"args":{"key":"quiet_minutes","value":10},"cmd":"set"})"),
            requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), R"({"args":{},"cmd":"status"})"), requests.end());
}

}  // namespace
}  // namespace lw
