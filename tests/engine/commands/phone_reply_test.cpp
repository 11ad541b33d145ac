// The reply a phone gets: which members of a command's reply go along, and how a reply
// too big for the phone is cut down, step by step, in a fixed order.
#include <gtest/gtest.h>

#include <string>

#include "common/json_file.h"
#include "engine/commands/phone_reply.h"
#include "common/gcc12_string_warnings.h"

namespace lw {
namespace {

Json watch_entry(int i, bool on) { return Json{{"id", "app" + std::to_string(i)}, {"name", "App " + std::to_string(i)}, {"on", on}}; }

// A panel like the engine's, with lists as long as asked.
Json panel(int watch_on, int watch_off, int agents, int holds, std::size_t warning_chars = 40) {
  Json p = {{"ok", true},
            {"mode", "auto"},
            {"battery", "81% · 6.2 W"},
            {"modeLine", "Keeps awake while an agent works"},
            {"batteryLine", "About 9 h with the lid shut"},
            {"warnings", Json::array({std::string(warning_chars, 'w')})}};
  Json watch = Json::array();
  // Offers and watched apps mixed, as a long list comes.
  for (int i = 0, on_left = watch_on, off_left = watch_off; on_left + off_left > 0; ++i) {
    const bool on = on_left > 0 && (off_left == 0 || i % 2 == 0);
    --(on ? on_left : off_left);
    watch.push_back(watch_entry(i, on));
  }
  p["watch"] = std::move(watch);
  p["agents"] = Json::array();
  for (int i = 0; i < agents; ++i) p["agents"].push_back(Json{{"key", "agent" + std::to_string(i)}, {"working", false}});
  p["holds"] = Json::array();
  for (int i = 0; i < holds; ++i) p["holds"].push_back(Json{{"reason", "Deploying " + std::to_string(i)}});
  return p;
}

std::size_t size_of(const Json& reply) { return to_reply_text(reply).size(); }

TEST(PhoneReply, OnlyOkErrorNextAndThePanelGoAlong) {
  const Json command = {{"ok", false}, {"error", "no"}, {"next", {{"hint", 1}}}, {"status", "Keeps working"}, {"report", 1}};
  EXPECT_EQ(to_reply_text(phone_reply("power", command, Json{{"p", 1}})),
            R"({"error":"no","next":{"hint":1},"ok":false,"panel":{"p":1}})");
  const Json schema = {{"ok", true},
                       {"list", Json::array()},
                       {"settings", Json::array({Json{{"key", "mode"}, {"description", "d"}, {"value", "auto"}}, 7,
                                                 Json{{"allowed", {"on"}}, {"category", "c"}, {"type", "bool"}, {"note", "n"}}})}};
  EXPECT_EQ(to_reply_text(phone_reply("schema", schema, Json::object())),
            R"({"ok":true,"panel":{},"settings":[{"key":"mode","value":"auto"},{},{"allowed":["on"],"category":"c","type":"bool"}]})");
  // Settings belong to "schema" alone.
  EXPECT_EQ(to_reply_text(phone_reply("set", schema, Json::object())), R"({"ok":true,"panel":{}})");
}

TEST(PhoneReply, AReplyThatFitsIsLeftAlone) {
  Json reply = phone_reply("panel", Json{{"ok", true}}, panel(3, 3, 6, 2));
  const Json before = reply;
  fit_phone_reply(reply);
  EXPECT_EQ(reply, before);
}

TEST(PhoneReply, OffersGoFirstAndNothingElseWhenThatIsEnough) {
  Json reply = phone_reply("panel", Json{{"ok", true}}, panel(5, 60, 6, 2));
  ASSERT_GT(size_of(reply), kMaxPhoneReplyBytes);
  fit_phone_reply(reply);
  const Json& p = reply["panel"];
  ASSERT_EQ(p["watch"].size(), 5u);
  for (const Json& entry : p["watch"]) EXPECT_EQ(entry["on"], true);
  EXPECT_EQ(p["agents"].size(), 6u);
  EXPECT_EQ(p["holds"].size(), 2u);
  EXPECT_TRUE(p.contains("battery"));
}

TEST(PhoneReply, TheBatteryTextsGoOneAtATime) {
  Json reply = phone_reply("panel", Json{{"ok", true}}, panel(2, 0, 6, 2));
  // Too long by less than the battery text: that text alone goes, after the step before.
  reply["panel"]["battery"] = std::string(kMaxPhoneReplyBytes - size_of(reply) + 200, 'b');
  fit_phone_reply(reply);
  const Json& p = reply["panel"];
  EXPECT_FALSE(p.contains("battery"));
  EXPECT_FALSE(p.contains("holds"));
  EXPECT_EQ(p["agents"].size(), 4u);
  EXPECT_TRUE(p.contains("modeLine"));
  EXPECT_TRUE(p.contains("batteryLine"));
  EXPECT_LE(size_of(reply), kMaxPhoneReplyBytes);
}

TEST(PhoneReply, WatchedAppsGoFromTheEndUntilTheReplyFits) {
  Json reply = phone_reply("panel", Json{{"ok", true}}, panel(80, 10, 6, 2));
  const Json on_before = [&] {
    Json on = Json::array();
    for (const Json& e : reply["panel"]["watch"]) {
      if (e["on"] == true) on.push_back(e);
    }
    return on;
  }();
  fit_phone_reply(reply);
  const Json& p = reply["panel"];
  for (const char* gone : {"battery", "modeLine", "batteryLine", "holds"}) EXPECT_FALSE(p.contains(gone)) << gone;
  const std::size_t kept = p["watch"].size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, on_before.size());
  // The first ones, and as many as fit: one more would not.
  EXPECT_EQ(p["watch"], Json(std::vector<Json>(on_before.begin(), on_before.begin() + static_cast<std::ptrdiff_t>(kept))));
  EXPECT_LE(size_of(reply), kMaxPhoneReplyBytes);
  Json one_more = reply;
  one_more["panel"]["watch"].push_back(on_before[kept]);
  EXPECT_GT(size_of(one_more), kMaxPhoneReplyBytes);
  EXPECT_EQ(p["warnings"][0], std::string(40, 'w'));
}

LW_GCC12_STRING_WARNINGS_OFF
TEST(PhoneReply, LongWarningsAreCutLastAndTheReplyGoesEvenIfStillLong) {
  Json reply = phone_reply("panel", Json{{"ok", true}}, panel(10, 0, 2, 0, 300));
  for (int i = 0; i < 29; ++i) reply["panel"]["warnings"].push_back(std::string(200, 'x') + "\xc3\xa9");
  reply["panel"]["warnings"].push_back(std::string(119, 'y') + "\xc3\xa9\xc3\xa9");
  fit_phone_reply(reply);
  const Json& p = reply["panel"];
  EXPECT_EQ(p["watch"], Json::array());
  EXPECT_EQ(p["warnings"][0], std::string(120, 'w'));
  EXPECT_EQ(p["warnings"][1], std::string(120, 'x'));
  EXPECT_EQ(p["warnings"][30], std::string(119, 'y') + "\xc3\xa9");  // characters, not bytes
  EXPECT_GT(size_of(reply), kMaxPhoneReplyBytes);
}
LW_GCC12_STRING_WARNINGS_ON

}  // namespace
}  // namespace lw
