// lidwarden config: the settings in force, and what the file on disk says beside them.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "common/paths.h"
#include "fake_requester.h"
#include "settings/config.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

class CliConfig : public ::testing::Test {
 protected:
  CliConfig() {
    in_force.quiet_minutes = 20;
    in_force.preset = Preset::kSpeed;
    reply["ok"] = true;
    reply["path"] = path_to_utf8(dir / "config.json");
    reply["config"] = Json::parse(config_text(in_force));
  }

  std::string run(std::vector<std::string> args) {
    std::string out;
    Console console{[&out](std::string_view text) { out += text; }, [](std::string_view) {},
                    [] { return std::optional<std::string>(); }};
    app.will_reply(reply.dump());
    run_tool(args, console, [this](std::chrono::milliseconds) { return std::make_unique<Forward>(app); }, 0);
    return out;
  }

  struct Forward : Requester {
    explicit Forward(test::FakeRequester& to) : target(to) {}
    Outcome send(const std::string& command, const Json& args) override { return target.send(command, args); }
    bool wait_until_gone(std::chrono::milliseconds limit) override { return target.wait_until_gone(limit); }
    test::FakeRequester& target;
  };

  test::TempDir dir;
  test::FakeRequester app;
  Config in_force;
  Json reply;
};

TEST_F(CliConfig, SaysWhenTheFileOnDiskDiffersFromTheSettingsInForce) {
  Config changed = in_force;
  changed.quiet_minutes = 30;
  changed.heat_guard = false;
  std::string trailing_comma = config_text(in_force);
  trailing_comma.insert(trailing_comma.rfind('\n'), ",");
  std::string wrong_type = config_text(in_force);
  wrong_type.replace(wrong_type.find("20"), 2, "\"ten\"");

  const struct {
    const char* name;
    std::optional<std::string> disk;  // nothing: no file
    std::string said;
  } cases[] = {
      {"the same", config_text(in_force), ""},
      {"other spellings of the same", R"({"mode": "When Busy", "preset": "Full Speed", "quietMinutes": 20.5})", ""},
      {"no file", std::nullopt, ""},
      {"changed", config_text(changed),
       "The file on disk differs from the settings above in: quietMinutes, heatGuard "
       "(a saved edit is read within about ten seconds).\n"},
      {"broken", trailing_comma,
       "The file on disk has an error, line 23, column 1: extra comma before }. The settings above stay in force.\n"},
      {"wrong type", wrong_type,
       "Values in the file on disk that Lidwarden doesn't take as written:\n"
       "  quietMinutes \"ten\" needs a number (kept 20)\n"},
      // Each value not taken is listed, and a value kept is no difference.
      {"several values not taken", R"({"preset": "turbo", "quietMinutes": 500, "appRules": {"slack": "sleep"}})",
       "Values in the file on disk that Lidwarden doesn't take as written:\n"
       "  preset \"turbo\" is not a preset: longest, balanced or speed (kept speed)\n"
       "  quietMinutes 500 is more than 240 (240 used)\n"
       "  appRules \"slack\": \"sleep\" is not leave, slow or pause (dropped)\n"
       "The file on disk differs from the settings above in: quietMinutes "
       "(a saved edit is read within about ten seconds).\n"},
  };
  const std::string shown = "Config file: " + reply["path"].get<std::string>() + "\n" + reply["config"].dump(2) + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "config.json");
    if (c.disk) {
      ASSERT_FALSE(write_atomic(dir / "config.json", *c.disk));
    }
    EXPECT_EQ(run({"config"}), shown + c.said);
  }
}

TEST_F(CliConfig, JsonOutputIsTheReplyAsReceived) {
  ASSERT_FALSE(write_atomic(dir / "config.json", "{,}"));
  EXPECT_EQ(run({"config", "--json"}), reply.dump() + "\n");
}

}  // namespace
}  // namespace lw::cli
