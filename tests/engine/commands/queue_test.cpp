// The request folder as the companion tool and the engine see it: which files run, in
// what order, what is deleted unanswered, and the exact bytes of every reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/commands/queue_fixture.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using test::kQueueNow;
using test::set_age;

constexpr const char* kStatus = R"({"cmd":"status"})";

class RequestQueue : public test::QueueFixture {};

TEST_F(RequestQueue, RunsEachRequestOnceOldestFileFirstAndAnswersIt) {
  // Names in one order, write times in another.
  put("a.json", R"({"cmd":"third"})", 1);
  put("b.json", R"({"cmd":"first"})", 30);
  put("c.json", R"({"cmd":"second"})", 12);
  const ServeResult result = serve();

  EXPECT_TRUE(result.handled);
  EXPECT_FALSE(result.quit);
  EXPECT_EQ(calls, (std::vector<Call>{{"first", "{}"}, {"second", "{}"}, {"third", "{}"}}));
  EXPECT_EQ(reply("b"), R"({"cmd":"first","ok":true})");
  EXPECT_EQ(reply("c"), R"({"cmd":"second","ok":true})");
  EXPECT_EQ(reply("a"), R"({"cmd":"third","ok":true})");
  EXPECT_EQ(entries_in(requests()), 0u);

  // Each file was taken: the next pass finds nothing.
  calls.clear();
  EXPECT_FALSE(serve().handled);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RequestQueue, RepliesAreCompactWithMembersInByteOrder) {
  put("e.json", R"({"cmd":"fail"})");
  put("n.json", R"({"cmd":"nested"})");
  dispatch = [](const std::string& cmd, const Json& args) {
    if (cmd == "fail") return Json{{"ok", false}, {"error", "x"}};
    Json reply;
    reply["ok"] = true;
    reply["zeta"] = Json{{"b", 2}, {"a", "é"}};
    reply["Alpha"] = Json::array({1, 2});
    reply["args"] = args;
    return reply;
  };
  serve();
  EXPECT_EQ(reply("e"), R"({"error":"x","ok":false})");
  EXPECT_EQ(reply("n"), "{\"Alpha\":[1,2],\"args\":{},\"ok\":true,\"zeta\":{\"a\":\"\xc3\xa9\",\"b\":2}}");
}

TEST_F(RequestQueue, CommandAndArgumentsFallBackToEmpty) {
  const struct {
    const char* text;
    Call expected;
  } cases[] = {
      {R"({"cmd":"status"})", {"status", "{}"}},
      {R"({"cmd":"hold","args":{"minutes":5,"reason":"x"},"other":1})", {"hold", R"({"minutes":5,"reason":"x"})"}},
      {R"([{"cmd":"status"}])", {"", "{}"}},
      {R"("status")", {"", "{}"}},
      {"null", {"", "{}"}},
      {R"({"cmd":5,"args":[1,2]})", {"", "{}"}},
      {R"({"args":{"a":1}})", {"", R"({"a":1})"}},
      {R"({"cmd":"Status","args":"x"})", {"Status", "{}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    calls.clear();
    put("r.json", c.text);
    EXPECT_TRUE(serve().handled);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.expected);
    EXPECT_TRUE(reply("r").has_value());
  }
}

// One JSON request of exactly `size` bytes.
std::string request_of_size(std::size_t size) {
  const std::string head = R"({"cmd":"status","args":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(RequestQueue, DropsWhatIsNoFreshWellFormedRequestUnanswered) {
  const struct {
    const char* what;
    const char* name;
    std::string text;
    std::int64_t age;
  } cases[] = {
      {"an underscore in the id", "bad_id.json", kStatus, 0},
      {"a dot in the id", "a.b.json", kStatus, 0},
      {"no id at all", ".json", kStatus, 0},
      {"an id of 41 characters", "abcdefghij-abcdefghij-abcdefghij-abcdefgh.json", kStatus, 0},
      {"written 61 seconds ago", "old.json", kStatus, 61},
      {"65537 bytes", "big.json", request_of_size(65537), 0},
      {"not JSON", "broken.json", R"({"cmd":"status")", 0},
      {"half written", "half.json", "", 0},
      {"not UTF-8", "latin.json", "{\"cmd\":\"st\xe4tus\"}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    put(c.name, c.text, c.age);
    EXPECT_FALSE(serve().handled);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(requests() / c.name));
    EXPECT_EQ(entries_in(replies()), 0u);
  }
}

TEST_F(RequestQueue, RunsRequestsAtTheLimits) {
  const struct {
    const char* what;
    const char* name;
    std::string text;
    std::int64_t age;
  } cases[] = {
      {"exactly 65536 bytes", "big.json", request_of_size(65536), 0},
      {"written 60 seconds ago", "old.json", kStatus, 60},
      {"written in the future", "future.json", kStatus, -3600},
      {"an id of 40 characters, letters, digits and hyphens", "abcdefghij-ABCDEFGHIJ-0123456789-abcdefg.json",
       kStatus, 0},
      {"a one-character id", "x.json", kStatus, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    put(c.name, c.text, c.age);
    EXPECT_TRUE(serve().handled);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmd, "status");
    const std::string name = c.name;
    EXPECT_EQ(reply(name.substr(0, name.size() - 5)), R"({"cmd":"status","ok":true})");
    EXPECT_FALSE(fs::exists(requests() / c.name));
  }
}

TEST_F(RequestQueue, AFolderNamedLikeARequestIsDeletedWithItsContent) {
  fs::create_directories(requests() / "x.json" / "inner");
  test::write_bytes(requests() / "x.json" / "inner" / "y.json", kStatus);
  test::write_bytes(requests() / "x.json" / "z.json", kStatus);
  EXPECT_FALSE(serve().handled);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(requests() / "x.json"));
}

TEST_F(RequestQueue, QuitIsAnsweredAndEndsThePassLaterRequestsAreDroppedUnanswered) {
  put("before.json", kStatus, 20);
  put("q.json", R"({"cmd":"quit","args":{"x":1}})", 10);
  put("after.json", kStatus, 5);
  const ServeResult result = serve();

  EXPECT_TRUE(result.quit);
  EXPECT_TRUE(result.handled);
  // Quit never reaches the dispatcher; the request before it ran.
  EXPECT_EQ(calls, (std::vector<Call>{{"status", "{}"}}));
  EXPECT_EQ(reply("before"), R"({"cmd":"status","ok":true})");
  EXPECT_EQ(reply("q"), R"({"ok":true})");
  EXPECT_FALSE(reply("after").has_value());
  EXPECT_EQ(entries_in(requests()), 0u);
}

// Which of two "cmd" members counts is up to the reader, so a request that gives any
// member twice, at any depth and however it spells the name, is answered with an error
// and runs nothing.
TEST_F(RequestQueue, ARequestThatGivesAMemberTwiceIsRefused) {
  const struct {
    const char* text;
    const char* reply;  // nothing: runs
  } cases[] = {
      {R"({"cmd":"status","cmd":"quit"})", R"({"error":"The request gives \"cmd\" twice","ok":false})"},
      {R"({"cmd":"status","\u0063md":"quit"})", R"({"error":"The request gives \"cmd\" twice","ok":false})"},
      {R"({"cmd":"mode","args":{"mode":"off","mode":"on"}})",
       R"({"error":"The request gives \"mode\" twice","ok":false})"},
      {R"({"cmd":"status","args":{},"x":1e400,"args":{"a":1}})",
       R"({"error":"The request gives \"args\" twice","ok":false})"},
      {R"({"cmd":"status","args":{"list":[{"a":1},{"a":2}]}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    calls.clear();
    put("dup.json", c.text);
    const ServeResult result = serve();
    EXPECT_TRUE(result.handled);
    EXPECT_FALSE(result.quit);
    if (c.reply) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(reply("dup"), c.reply);
    } else {
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(reply("dup"), R"({"cmd":"status","ok":true})");
    }
    EXPECT_FALSE(fs::exists(requests() / "dup.json"));
  }
}

// A flood is served a batch per pass, oldest first: memory for one batch, a pass that
// ends when asked to (the tick is due), and every request answered in the end, those
// that waited too long for their turn with "Lidwarden is busy" instead of being run.
TEST_F(RequestQueue, AFloodIsServedABatchAtATimeOldestFirstAndEveryRequestIsAnswered) {
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    // r0 is the oldest: 39 seconds old, r39 written just now.
    put("r" + std::to_string(i) + ".json", R"({"cmd":"n)" + std::to_string(i) + "\"}", kRequests - 1 - i);
  }
  ServeLimits limits;
  limits.batch = 8;
  int asked = 0;
  limits.stop = [&] { return ++asked > 5; };  // the sixth request finds the tick due
  ServeResult result = serve_requests(dir.path(), kQueueNow, dispatch, limits);
  EXPECT_TRUE(result.more);
  EXPECT_EQ(entries_in(requests()), static_cast<std::size_t>(kRequests - 6));
  // The six oldest, all of them waiting well past their turn while a flood is on.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reply("r" + std::to_string(i)), R"({"error":"Lidwarden is busy","ok":false})");
  EXPECT_TRUE(calls.empty());

  limits.stop = nullptr;
  int passes = 1;
  while (result.more) {
    result = serve_requests(dir.path(), kQueueNow, dispatch, limits);
    ++passes;
  }
  EXPECT_EQ(passes, 1 + (kRequests - 6 + 7) / 8);
  EXPECT_EQ(entries_in(requests()), 0u);
  EXPECT_EQ(entries_in(replies()), static_cast<std::size_t>(kRequests));
  // Those that had waited less than ten seconds when their turn came ran, in order.
  std::vector<Call> ran;
  for (int i = kRequests - 10; i < kRequests; ++i) ran.push_back({"n" + std::to_string(i), "{}"});
  EXPECT_EQ(reply("r29"), R"({"error":"Lidwarden is busy","ok":false})");
  EXPECT_EQ(calls, ran);
  EXPECT_EQ(reply("r39"), R"({"cmd":"n39","ok":true})");
}

TEST_F(RequestQueue, TemporaryFilesAreGivenUpAt61Seconds) {
  put("gone.tmp", "{", 61);
  put("kept.tmp", "{", 60);
  put("notes.txt", "x", 3600);   // not the queue's business
  put("UPPER.JSON", kStatus, 0);  // the suffix is matched exactly
  EXPECT_FALSE(serve().handled);
  EXPECT_FALSE(fs::exists(requests() / "gone.tmp"));
  EXPECT_TRUE(fs::exists(requests() / "kept.tmp"));
  EXPECT_TRUE(fs::exists(requests() / "notes.txt"));
  EXPECT_TRUE(fs::exists(requests() / "UPPER.JSON"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(RequestQueue, ADispatcherThatThrowsLeavesTheRequestUnansweredAndTheRestRunning) {
  put("a.json", R"({"cmd":"boom"})", 2);
  put("b.json", kStatus, 1);
  dispatch = [this](const std::string& cmd, const Json&) {
    calls.push_back(Call{cmd, "{}"});
    if (cmd == "boom") throw std::runtime_error("boom");
    return Json{{"ok", true}};
  };
  EXPECT_TRUE(serve().handled);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(reply("a").has_value());
  EXPECT_EQ(reply("b"), R"({"ok":true})");
}

TEST_F(RequestQueue, WithoutARequestFolderOrWithAnEmptyOneNothingHappens) {
  EXPECT_FALSE(serve().handled);
  fs::remove(requests());
  const ServeResult result = serve();
  EXPECT_FALSE(result.handled);
  EXPECT_FALSE(result.quit);
  // The engine never makes either folder on its own.
  EXPECT_FALSE(fs::exists(requests()));
  EXPECT_FALSE(fs::exists(replies()));
}

TEST_F(RequestQueue, RepliesNobodyPickedUpAreCleanedAfter60Seconds) {
  clean_replies(dir.path(), kQueueNow);  // no replies folder yet: nothing to do
  fs::create_directories(replies());
  const auto write_reply = [&](const std::string& name, std::int64_t age) {
    test::write_bytes(replies() / name, R"({"ok":true})");
    set_age(replies() / name, age);
  };
  write_reply("old.json", 61);
  write_reply("fresh.json", 60);
  write_reply("future.json", -600);
  write_reply("left.tmp4242", 3600);  // a write that failed halfway
  clean_replies(dir.path(), kQueueNow);
  EXPECT_FALSE(fs::exists(replies() / "old.json"));
  EXPECT_FALSE(fs::exists(replies() / "left.tmp4242"));
  EXPECT_TRUE(fs::exists(replies() / "fresh.json"));
  EXPECT_TRUE(fs::exists(replies() / "future.json"));
}

#ifdef _WIN32
TEST_F(RequestQueue, ARequestWhoseFileCannotBeDeletedDoesNotRun) {
  // Without this the request would run again on every pass until its file went.
  const auto path = put("held.json", kStatus);
  {
    std::ifstream holder(path);  // opened without delete sharing
    ASSERT_TRUE(holder.is_open());
    EXPECT_FALSE(serve().handled);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(serve().handled);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(fs::exists(path));
}
#endif

// Links: made where the system lets us; Windows needs a privilege for them.
bool try_symlink(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code error;
  if (folder) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
}

TEST_F(RequestQueue, LinksAreDeletedAsLinksAndNeverFollowed) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "folder");
  test::write_bytes(outside / "target.json", kStatus);
  test::write_bytes(outside / "folder" / "keep.json", kStatus);
  set_age(outside / "target.json", 3600);
  if (!try_symlink(outside / "target.json", requests() / "link.json", false)) {
    GTEST_SKIP() << "this system does not let us make links";
  }
  ASSERT_TRUE(try_symlink(outside / "folder", requests() / "folderlink.json", true));
  // The link's target is an hour old, the link itself was made just now.
  ASSERT_TRUE(try_symlink(outside / "target.json", requests() / "stale.tmp", false));
  // A junk folder holding a link to a folder full of files.
  fs::create_directory(requests() / "junk.json");
  ASSERT_TRUE(try_symlink(outside / "folder", requests() / "junk.json" / "inner", true));

  EXPECT_FALSE(serve().handled);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::is_symlink(requests() / "link.json"));
  EXPECT_FALSE(fs::exists(requests() / "folderlink.json"));
  EXPECT_FALSE(fs::exists(requests() / "junk.json"));
  EXPECT_TRUE(fs::is_symlink(requests() / "stale.tmp"));
  EXPECT_EQ(test::file_text(outside / "target.json"), kStatus);
  EXPECT_EQ(test::file_text(outside / "folder" / "keep.json"), kStatus);
}

TEST_F(RequestQueue, LinkedFoldersAreNeitherServedNorCleaned) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  test::write_bytes(elsewhere / "doc.json", kStatus);
  set_age(elsewhere / "doc.json", 3600);
  test::write_bytes(elsewhere / "fresh.json", kStatus);
  set_age(elsewhere / "fresh.json", 0);
  fs::remove(requests());
  if (!try_symlink(elsewhere, requests(), true)) GTEST_SKIP() << "this system does not let us make links";
  ASSERT_TRUE(try_symlink(elsewhere, replies(), true));

  EXPECT_FALSE(serve().handled);
  clean_replies(dir.path(), kQueueNow);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(test::file_text(elsewhere / "doc.json"), kStatus);
  EXPECT_EQ(test::file_text(elsewhere / "fresh.json"), kStatus);

  // A real request folder with a linked reply folder: the request runs, the reply is
  // not written through the link.
  fs::remove(requests());
  fs::create_directory(requests());
  put("r.json", kStatus);
  EXPECT_TRUE(serve().handled);
  EXPECT_FALSE(fs::exists(elsewhere / "r.json"));
}

}  // namespace
}  // namespace lw
