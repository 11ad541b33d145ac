/*
 * Checks the text forms of the restore record and of guids. Records are written and read back, and
 * damaged text must yield no record at all, never a partly filled one. parse_restore tells failure
 * apart from success, while read_restore turns failure into an empty record.
 */
#include "power/restore.h"

#include <gtest/gtest.h>

#include <random>

#include "power/guid.h"

namespace lw {
namespace {

TEST(RestoreFile, AnotherPlatformsRecordIsKeptByteForByte) {
  // Plan names are kept as plain text: the "x" in boost_dc is no guid and still has to come back
  // unchanged.
  const std::string text =
      "{\n  \"lid_more\": [\n    [\n      \"a1841308-3541-4fab-bc81-f71556f20b4a\",\n      2,\n      1\n    ]\n  ],\n"
      "  \"power_profile\": \"balanced\",\n  \"power_overlay\": null,\n  \"lid_action\": null,\n"
      "  \"lid_scheme\": null,\n  \"sleep_idle\": [\n    \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n    [\n"
      "      1800,\n      900,\n      120,\n      120\n    ]\n  ],\n  \"boost_dc\": [\n    \"x\",\n    2\n  ],\n"
      "  \"linux_tuned\": true\n}";
  const Restore r = read_restore(text);
  EXPECT_EQ(r.power_profile, "balanced");
  EXPECT_TRUE(r.linux_tuned);
  EXPECT_EQ(restore_text(r), text);
}

TEST(RestoreFile, UnreadableFilesCountAsNoRecord) {
  // One bad entry rejects the whole text: a repeated key, a wrong count, a wrong type, or a number
  // outside 32 bits such as 4294967296, one above the largest value.
  const char* const bad[] = {
      "",
      "{}x",
      R"({"lid_action":[1,1],"lid_action":[2,2]})",
      R"({"lid_action":[1]})",
      R"({"lid_action":[1,"1"]})",
      R"({"lid_action":[1,4294967296]})",
      R"({"lid_action":[1,-1]})",
      R"({"lid_more":[["x",1]]})",
      R"({"lid_more":{}})",
      R"({"boost_dc":["x",1.5]})",
      R"({"linux_tuned":1})",
      R"({"sleep_idle":["x",[1,2,3]]})",
      R"([])",
      R"({"lid_action":[1,1e400]})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_restore(text).has_value());
    EXPECT_TRUE(read_restore(text).empty());
  }
  EXPECT_TRUE(read_restore("{}").empty());
  // Unknown keys are ignored and absent ones stay empty.
  EXPECT_EQ(read_restore(R"({"lid_action":[1,2],"other":true})").lid_action, (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
}

TEST(RestoreFile, FuzzedTextNeverCrashes) {
  // The fixed seed makes every run try the same texts, so a failure can be repeated.
  std::mt19937 rng(5);
  Restore full;
  full.lid_more = {{"a", 1, 2}};
  full.power_overlay = "o";
  full.lid_action = {{1, 1}};
  full.lid_scheme = "s";
  full.sleep_idle = SleepIdle{"p", {1, 2, 3, 4}};
  full.boost_dc = BoostDc{"b", 2};
  const std::string seed = restore_text(full);
  for (int i = 0; i < 3000; ++i) {
    std::string text = seed;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 5); ++k) {
      const std::size_t at = rng() % (text.size() + 1);
      if (rng() % 2) {
        text.resize(at);
      } else if (at < text.size()) {
        // The literal has 12 characters, so index 12 picks its terminating zero and puts a NUL
        // byte into the text.
        text[at] = "[]{},:\"19x-\xff"[rng() % 13];
      }
    }
    const auto r = parse_restore(text);
    if (r) {
      // Whatever still parses must survive being written and parsed again as an equal record.
      ASSERT_EQ(parse_restore(restore_text(*r)), r);
    }
    (void)parse_guid_text(text.substr(0, rng() % 40));
  }
}

// The length limit counts dashes and braces, so the full braced form of 38 characters just fits.
// Letter case does not matter on reading, and guid_text writes lower case with dashes and without
// braces.
TEST(GuidText, ParsesAnyTextShorterThan39WithExactly32HexDigits) {
  const auto lid = guid_of("5ca83367-6e45-459f-a27b-476b1d01c936");
  const struct { const char* text; bool ok; } cases[] = {
      {"{5CA83367-6E45-459F-A27B-476B1D01C936}", true},   // 38 characters
      {"5ca833676e45459fa27b476b1d01c936", true},
      {"5ca83367-6e45-459f-a27b-476b1d01c936", true},
      {"{5CA83367-6E45-459F-A27B-476B1D01C936}x", false},  // 39 characters
      {"5ca833676e45459fa27b476b1d01c93", false},          // 31 digits
      {"5ca833676e45459fa27b476b1d01c9360", false},        // 33 digits
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto g = parse_guid_text(c.text);
    EXPECT_EQ(g.has_value(), c.ok);
    if (g) {
      EXPECT_EQ(*g, lid);
    }
  }
  EXPECT_EQ(guid_text(lid), "5ca83367-6e45-459f-a27b-476b1d01c936");
}

}  // namespace
}  // namespace lw
