// Random and damaged settings files never crash the readers, never throw, and always give
// settings within their rules.
#include <gtest/gtest.h>

#include <random>

#include "common/json_file.h"
#include "settings/config.h"
#include "settings/config_edit.h"
#include "settings/files.h"
#include "settings/safety.h"
#include "settings/store.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

bool within_rules(const Config& c) {
  const bool check_in_ok = c.check_in_minutes == 0 || c.check_in_minutes == 15 || c.check_in_minutes == 30 ||
                           c.check_in_minutes == 60;
  bool lists_ok = true;
  for (const auto& app : c.watched_apps) lists_ok = lists_ok && !app.id.empty();
  for (const auto& agent : c.custom_agents) {
    lists_ok = lists_ok && !agent.name.empty() && !agent.executables.empty() &&
               (!agent.idle_cpu || *agent.idle_cpu >= 0);
  }
  return c.quiet_minutes >= 1 && c.quiet_minutes <= 240 && c.battery_floor <= 80 && check_in_ok &&
         c.wake_for_minutes >= 5 && c.wake_for_minutes <= 1440 && c.ntfy_topic.size() <= 64 &&
         c.mode_before_always != Mode::kOn && lists_ok;
}

// Seeds that look like settings files, so mutations reach the member readers.
const char* const kSeeds[] = {
    R"({"mode":"on","preset":"Max-Battery","quietMinutes":7.9,"batteryFloor":95,"watchedApps":[{"id":"C:\\a\\B.exe","name":"b"}],"appRules":{"Chrome.exe":"SLOW","x":"pause"},"customAgents":[{"name":"bot","executables":["Bot.exe"],"idleCpu":1.5}],"trackOnly":["codex"],"alwaysUntil":1.7e9,"modeBeforeAlways":"busy","checkInMinutes":30,"wakeAt":1700000000,"wakeForMinutes":1})",
    R"({"heat_guard":true,"battery_floor":20,"only_on_power":false})",
    R"([true, 20, false])",
    R"({"quietMinutes":99999999999999999999999,"batteryFloor":-1e400,"alwaysUntil":1e400,"wakeAt":-0.0})",
};

std::string mutate(std::string text, std::mt19937& rng) {
  const char pieces[][8] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "1e99", "-", "null", "\xff", "\xc3", "\x00"};
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 5) {
      case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
      case 1: if (at < text.size()) text.erase(at, 1 + rng() % 6); break;
      case 2: text.resize(at); break;  // truncated
      case 3: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
      default: text.insert(at, std::string(1 + rng() % 300, rng() % 2 ? '[' : '{')); break;  // deep nesting
    }
  }
  return text;
}

TEST(SettingsFuzz, RandomAndDamagedFilesStayWithinTheRules) {
  std::mt19937 rng(20261213);
  test::TempDir dir;
  int readable = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = mutate(kSeeds[rng() % std::size(kSeeds)], rng);
    SCOPED_TRACE(i);
    const auto config = read_config(text);
    if (config) {
      ++readable;
      ASSERT_TRUE(within_rules(*config));
      // What we write reads back to the same settings.
      ASSERT_EQ(read_config(config_text(*config)), config);
    }
    // The reload's reading agrees on what is readable, and always says where a broken
    // file goes wrong, within the text.
    const EditedConfig edit = read_edited_config(text, Config{});
    ASSERT_EQ(edit.config.has_value(), config.has_value());
    if (!config) {
      ASSERT_TRUE(edit.problem);
      ASSERT_FALSE(edit.problem->what.empty());
      if (edit.problem->at) {
        ASSERT_LE(edit.problem->at->line, 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
      }
    }
    if (const auto safety = read_safety(text)) {
      ASSERT_LE(safety->battery_floor, 4294967295u);
    }
  }
  EXPECT_GT(readable, 100);  // the mutations did reach the member readers
}

TEST(SettingsFuzz, TheReloadPathSurvivesAnyFile) {
  std::mt19937 rng(7);
  test::TempDir dir;
  ConfigStamp stamp;
  std::vector<Toast> toasts;
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(write_atomic(dir / "config.json", mutate(kSeeds[rng() % 2], rng)));
    if (rng() % 3 == 0) {
      ASSERT_FALSE(write_atomic(dir / "safety.json", mutate(kSeeds[1], rng)));
    }
    stamp.mtime.reset();  // as if the file time changed every time
    reload_config(dir.path(), live, stamp, toasts);
    ASSERT_TRUE(within_rules(live));
  }
}

}  // namespace
}  // namespace lw
