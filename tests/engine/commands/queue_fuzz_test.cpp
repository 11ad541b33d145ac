// Random, damaged and hostile request files never crash the queue: each is taken out of
// the folder and gets either no reply or one carrying "ok".
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/commands/queue_fixture.h"

namespace lw {
namespace {

const char* const kSeeds[] = {
    R"({"cmd":"status","args":{}})",
    R"({"cmd":"hold","args":{"minutes":30,"reason":"build","pid":4242}})",
    R"({"cmd":"set","args":{"key":"quietMinutes","value":[1,{"a":null}]}})",
    R"([{"cmd":"quit"}])",
};

std::string hostile(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: {  // random bytes
      std::string bytes(rng() % 400, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      return bytes;
    }
    case 1:  // nesting far deeper than any reader should walk
      return R"({"cmd":"x","args":{"a":)" + std::string(5000 + rng() % 60000, '[');
    case 2:
      return R"({"cmd":"x","args":{"a":)" + std::string(2000, '[') + std::string(2000, ']') + "}}";
    case 3:  // numbers beyond every type
      return R"({"cmd":"n","args":{"big":1e999999,"neg":-1e400,"long":123456789012345678901234567890123,"tiny":1e-999}})";
    case 4:  // strings that are no text
      return "{\"cmd\":\"\\ud800\\u0000\",\"args\":{\"\xff\xfe\":\"\\udfff\"}}";
    default: {
      std::string text = kSeeds[rng() % std::size(kSeeds)];
      const char pieces[][6] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "1e99", "null", "\xc3", "\x00"};
      for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
        const std::size_t at = rng() % (text.size() + 1);
        if (rng() % 2) {
          text.insert(at, pieces[rng() % std::size(pieces)]);
        } else if (at < text.size()) {
          text.erase(at, 1 + rng() % 4);
        }
      }
      return text;
    }
  }
}

class RequestQueueFuzz : public test::QueueFixture {};

TEST_F(RequestQueueFuzz, EveryFileIsTakenAndAnyReplyCarriesOk) {
  std::mt19937 rng(20260101);
  // The dispatcher echoes what it got, so damaged arguments reach the reply writer too.
  dispatch = [](const std::string& cmd, const Json& args) {
    return Json{{"ok", true}, {"cmd", cmd}, {"args", args}};
  };
  int answered = 0;
  for (int pass = 0; pass < 60; ++pass) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
      ids.push_back("p" + std::to_string(pass) + "-" + std::to_string(i));
      put(ids.back() + ".json", hostile(rng), static_cast<std::int64_t>(rng() % 50));
    }
    const ServeResult result = serve();
    EXPECT_EQ(entries_in(requests()), 0u);
    for (const auto& id : ids) {
      const auto text = reply(id);
      if (!text) continue;
      SCOPED_TRACE(*text);
      const auto value = parse_json_sorted(*text);
      ASSERT_TRUE(value && value->is_object());
      const auto ok = value->find("ok");
      ASSERT_TRUE(ok != value->end() && ok->is_boolean());
      ++answered;
      EXPECT_TRUE(result.handled);
    }
  }
  // The seeds and their lighter damage still parse now and then.
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace lw
