// The requester side of the request folder, against a stand-in app in this process.
#include <gtest/gtest.h>

#include <set>

#include "cli/requester.h"
#include "power/markers.h"
#include "responder.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;

// Runs FolderRequester against real files in a temporary folder and checks what send returns and
// what it leaves on disk. A request travels as a file in requests, is taken by the Responder's
// thread, and comes back as a file in replies; tests without a Responder write the heartbeat by
// hand or leave it out. read_answer then turns an Outcome into the answer and message a person
// sees. names_in gives an empty list for a folder that can't be opened, so an empty result alone
// doesn't prove that the folder exists.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(CliRequester, RoundTripLeavesNothingBehind) {
  test::TempDir data;
  test::Responder app(data.path(), [](const std::string& command, const Json& args) -> std::optional<std::string> {
    // Echoes the parsed command and arguments, so the expected reply also proves that both
    // survived the trip through the request file.
    return R"({"echo":)" + to_reply_text({{"args", args}, {"cmd", command}}) + R"(,"ok":true})";
  });
  FolderRequester requester(data.path(), 5s);
  const Outcome outcome = requester.send("hold", {{"reason", "Long build"}, {"minutes", 30}});
  EXPECT_EQ(outcome.kind, Outcome::Kind::kReplied);
  // Keys come back in sorted order, so minutes precedes reason although the call gave reason
  // first.
  EXPECT_EQ(outcome.text, R"({"echo":{"args":{"minutes":30,"reason":"Long build"},"cmd":"hold"},"ok":true})");
  EXPECT_EQ(app.requests(), std::vector<std::string>{R"({"args":{"minutes":30,"reason":"Long build"},"cmd":"hold"})"});
  EXPECT_TRUE(names_in(data / "requests").empty());
  // The Responder deletes requests but never replies, so an empty folder here means send removed
  // the reply after reading it.
  EXPECT_TRUE(names_in(data / "replies").empty());
}

TEST(CliRequester, IdsAreValidAndDifferEveryTime) {
  test::TempDir data;
  test::Responder app(data.path(), [](const std::string&, const Json&) { return std::string(R"({"ok":true})"); });
  FolderRequester requester(data.path(), 5s);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(requester.send("status", Json::object()).kind, Outcome::Kind::kReplied);
  const auto ids = app.ids();
  ASSERT_EQ(ids.size(), 5u);
  // The set drops duplicates, so five entries left means five different ids.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 5u);
  for (const auto& id : ids) EXPECT_TRUE(valid_request_id(id)) << id;

  // The longest id the parts can make still fits.
  const std::string longest = make_request_id(0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  // The second part is cut to 12 hex digits, which gives 8+12+8+8 digits and three dashes, 39
  // characters in all. The 41-character id below is refused.
  EXPECT_EQ(longest, "ffffffff-ffffffffffff-ffffffff-ffffffff");
  EXPECT_TRUE(valid_request_id(longest));
  // The first three parts are plain hex without padding (4242 is 1092, 0 is 0), while the last is
  // padded to eight digits.
  EXPECT_EQ(make_request_id(4242, 1750000000123, 0, 7), "1092-1977420dc7b-0-00000007");
  for (const char* bad : {"", "a_b", "a.b", "ä", "x y", "0123456789012345678901234567890123456789x"}) {
    EXPECT_FALSE(valid_request_id(bad)) << bad;
  }
}

TEST(CliRequester, WithoutAHeartbeatTheAppIsNotRunningAndNothingIsWritten) {
  test::TempDir dir;
  // A subfolder that doesn't exist yet, so the last check can tell whether send created it.
  const auto data = dir.path() / "Lidwarden";
  FolderRequester requester(data, 2s);
  const Outcome outcome = requester.send("status", Json::object());
  EXPECT_EQ(outcome.kind, Outcome::Kind::kNotRunning);
  EXPECT_EQ(read_answer(outcome).message, "Lidwarden isn't running");
  EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(CliRequester, AFreshHeartbeatButNobodyTakingTheRequestMeansNotRunning) {
  test::TempDir data;
  const auto pid = os::current_process_id();
  // Names this test process, which is certainly alive, but no Responder runs to take the request.
  write_heartbeat(data.path(), 0, pid, os::real_running_start(pid).value_or(0));
  FolderRequester requester(data.path(), 100ms);
  const Outcome outcome = requester.send("status", Json::object());
  EXPECT_EQ(outcome.kind, Outcome::Kind::kNotRunning);
  // Its request was taken back: an app started later acts on nothing stale.
  EXPECT_TRUE(std::filesystem::is_directory(data / "requests"));
  EXPECT_TRUE(names_in(data / "requests").empty());
}

TEST(CliRequester, ATakenRequestWithoutReplyIsNoAnswer) {
  test::TempDir data;
  // The Responder deletes and records the request before calling the handler, so nullopt means
  // taken but never answered.
  test::Responder app(data.path(), [](const std::string&, const Json&) { return std::nullopt; });
  FolderRequester requester(data.path(), 300ms);
  const Outcome outcome = requester.send("status", Json::object());
  EXPECT_EQ(outcome.kind, Outcome::Kind::kNoAnswer);
  EXPECT_EQ(read_answer(outcome).message, "Lidwarden didn't answer in time");
  EXPECT_EQ(app.requests().size(), 1u);
}

TEST(CliRequester, AnUnwritableFolderIsReported) {
  test::TempDir data;
  const auto pid = os::current_process_id();
  write_heartbeat(data.path(), 0, pid, os::real_running_start(pid).value_or(0));
  // A file where the folder should be.
  ASSERT_FALSE(os::write_file(data / "requests", "x", false));
  FolderRequester requester(data.path(), 100ms);
  const Outcome outcome = requester.send("status", Json::object());
  EXPECT_EQ(outcome.kind, Outcome::Kind::kUnsent);
  // Looks for the folder's name only, because the rest of the message may differ between systems.
  EXPECT_NE(outcome.text.find("requests"), std::string::npos) << outcome.text;
  EXPECT_EQ(read_file(data / "requests"), "x");
}

TEST(CliRequester, AnswersAreReadFromTheReply) {
  struct Case {
    const char* reply;
    Answer::Kind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"status":"x"})", Answer::Kind::kDone, ""},
      {"{\"ok\":true}\r\n", Answer::Kind::kDone, ""},
      {R"({"error":"needs key","ok":false})", Answer::Kind::kRefused, "needs key"},
      {R"({"ok":false})", Answer::Kind::kRefused, R"({"ok":false})"},
      {R"({"ok":"yes"})", Answer::Kind::kUnreadable, "Lidwarden's reply can't be read"},
      {"[true]", Answer::Kind::kUnreadable, "Lidwarden's reply can't be read"},
      {"{\"ok\":tr", Answer::Kind::kUnreadable, "Lidwarden's reply can't be read"},
  };
  // Only a boolean ok counts: the text "yes" is unreadable. A refusal without an error member
  // shows the whole reply as its message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Answer answer = read_answer({Outcome::Kind::kReplied, c.reply});
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.message, c.message);
  }
  // The raw text loses its trailing line break, so a caller can add its own.
  EXPECT_EQ(read_answer({Outcome::Kind::kReplied, "{\"ok\":true}\r\n"}).raw, R"({"ok":true})");
}

}  // namespace
}  // namespace lw::cli
