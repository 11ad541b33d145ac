#include "remote/relay_wire.h"

#include <gtest/gtest.h>

namespace lw::remote {
namespace {

TEST(RelayWire, AddressesDropEveryTrailingSlash) {
  for (const char* server : {"https://relay.example", "https://relay.example/", "https://relay.example///"}) {
    const std::string base = server_base(server);
    EXPECT_EQ(listen_url(base, {"lidwarden-a", "lidwarden-b"}, std::nullopt),
              "https://relay.example/lidwarden-a,lidwarden-b/json");
    EXPECT_EQ(listen_url(base, {"lidwarden-a"}, "1700000000"),
              "https://relay.example/lidwarden-a/json?since=1700000000");
    EXPECT_EQ(publish_url(base, "lidwarden-r"), "https://relay.example/lidwarden-r");
  }
}

TEST(RelayWire, ContentTypeOfARelay) {
  const struct {
    std::string value;
    bool relay;
  } cases[] = {
      {"application/json", true},
      {"application/x-ndjson; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {"application/json \t; charset=utf-8", true},
      {"application/stream+json", true},
      {"text/html; charset=utf-8", false},
      {"", false},
      {"application/json-seq-not", false},
      {"application/xml; note=json", false},
      {" application/json", false},
      {"text/json", false},
      {std::string("application/json\0", 17), false},
      {"application/json; name=\xC3\xA9", false},
      {"application/json\r", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relay_content_type(c.value), c.relay) << c.value;
}

TEST(RelayWire, EventLines) {
  const auto message = parse_event_line(
      R"({"id":"x","time":1700000123,"event":"message","topic":"lidwarden-a","message":"c2VhbGVk"})"
      "\r");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, RelayEvent::Kind::kMessage);
  EXPECT_EQ(message->time, 1700000123u);
  EXPECT_EQ(message->topic, "lidwarden-a");
  EXPECT_EQ(message->message, "c2VhbGVk");

  EXPECT_EQ(parse_event_line(R"({"event":"open","topic":"a"})")->kind, RelayEvent::Kind::kOpen);
  EXPECT_EQ(parse_event_line(R"({"event":"keepalive","time":5})")->kind, RelayEvent::Kind::kOther);
  EXPECT_EQ(parse_event_line(R"({"event":5})")->kind, RelayEvent::Kind::kOther);
  EXPECT_EQ(parse_event_line(R"(  {"event":"open"})")->kind, RelayEvent::Kind::kOpen);
  for (const char* not_an_event : {"", "\r", "data: {}", "[1]", "\"message\"", "{\"event\":\"message\"", "null"}) {
    EXPECT_FALSE(parse_event_line(not_an_event)) << not_an_event;
  }
  // Only a positive whole number moves the cursor.
  for (const char* time : {"0", "-5", "1.5", "\"17\"", "null"}) {
    const auto event = parse_event_line(std::string(R"({"event":"message","time":)") + time + "}");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->time, std::nullopt) << time;
  }
  EXPECT_EQ(parse_event_line(R"({"event":"message","time":18446744073709551615})")->time, 18446744073709551615u);
}

}  // namespace
}  // namespace lw::remote
