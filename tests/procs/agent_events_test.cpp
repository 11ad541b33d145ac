#include "procs/agent_events.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "support/mutate.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

std::string event_text(const std::string& state, std::uint64_t at, const std::string& extra = "") {
  return R"({"agent":"claude-code","session":"s1","state":")" + state + R"(","at":)" + std::to_string(at) + extra +
         "}";
}

TEST(AgentEventParse, ReadsEveryMember) {
  const auto event = parse_agent_event(
      R"({"agent":"custom:bot","session":"abc","state":"waiting","at":1700000000,"pid":4242,)"
      R"("pidStart":133000000000000000,"detail":"Bash: rm -rf build"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (AgentEvent{"custom:bot", "abc", HookState::kWaiting, 1'700'000'000, 4242,
                                133'000'000'000'000'000ULL, "Bash: rm -rf build"}));
}

TEST(AgentEventParse, StrictRules) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"required members only", R"({"agent":"codex","session":"s","state":"idle","at":0})", true},
      {"optional members null", event_text("working", 5, R"(,"pid":null,"pidStart":null,"detail":null)"), true},
      {"other members ignored", event_text("finished", 5, R"(,"tool":{"x":[1,2]},"Agent":7)"), true},
      {"largest pid", event_text("idle", 5, R"(,"pid":4294967295)"), true},
      {"largest at", event_text("idle", 18446744073709551615ULL), true},
      {"agent missing", R"({"session":"s","state":"idle","at":1})", false},
      {"session missing", R"({"agent":"codex","state":"idle","at":1})", false},
      {"state missing", R"({"agent":"codex","session":"s","at":1})", false},
      {"at missing", R"({"agent":"codex","session":"s","state":"idle"})", false},
      {"agent twice", R"({"agent":"codex","agent":"codex","session":"s","state":"idle","at":1})", false},
      {"state twice", event_text("idle", 1, R"(,"state":"working")"), false},
      {"ignored member twice", event_text("idle", 1, R"(,"x":1,"x":2)"), false},
      {"agent a number", R"({"agent":5,"session":"s","state":"idle","at":1})", false},
      {"session null", R"({"agent":"codex","session":null,"state":"idle","at":1})", false},
      {"at a string", R"({"agent":"codex","session":"s","state":"idle","at":"1"})", false},
      {"at negative", R"({"agent":"codex","session":"s","state":"idle","at":-1})", false},
      {"at fractional", R"({"agent":"codex","session":"s","state":"idle","at":1.5})", false},
      {"at beyond 64 bits", R"({"agent":"codex","session":"s","state":"idle","at":18446744073709551616})", false},
      {"pid a string", event_text("idle", 1, R"(,"pid":"12")"), false},
      {"pid beyond 32 bits", event_text("idle", 1, R"(,"pid":4294967296)"), false},
      {"pidStart a boolean", event_text("idle", 1, R"(,"pidStart":true)"), false},
      {"detail a number", event_text("idle", 1, R"(,"detail":3)"), false},
      {"state word in capitals", event_text("Waiting", 1), false},
      {"unknown state word", event_text("done", 1), false},
      {"not an object", R"(["agent","codex"])", false},
      {"cut short", event_text("idle", 1).substr(0, 30), false},
      {"trailing text", event_text("idle", 1) + "x", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_agent_event(c.text).has_value(), c.valid);
  }
}

// The strict reading of a whole document, member by member: every faster reading of an
// event file must give exactly what this gives.
std::optional<AgentEvent> read_through_document(std::string_view text) {
  const auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto text_of = [&](const char* key) { return get_string(*doc, key); };
  const auto whole = [&](const char* key) -> std::optional<std::uint64_t> {
    const OrderedJson* m = get_member(*doc, key);
    if (m == nullptr || !m->is_number_unsigned()) return std::nullopt;
    return m->get<std::uint64_t>();
  };
  const auto given = [&](const char* key) {
    const OrderedJson* m = get_member(*doc, key);
    return m != nullptr && !m->is_null();
  };
  AgentEvent event;
  const auto agent = text_of("agent");
  const auto session = text_of("session");
  const auto state = text_of("state");
  const auto at = whole("at");
  if (!agent || !session || !state || !at) return std::nullopt;
  const std::pair<const char*, HookState> words[] = {{"idle", HookState::kIdle},
                                                     {"working", HookState::kWorking},
                                                     {"waiting", HookState::kWaiting},
                                                     {"finished", HookState::kFinished}};
  const auto word = std::find_if(std::begin(words), std::end(words), [&](const auto& w) { return *state == w.first; });
  if (word == std::end(words)) return std::nullopt;
  event = AgentEvent{*agent, *session, word->second, *at, {}, {}, {}};
  if (given("pid")) {
    const auto pid = whole("pid");
    if (!pid || *pid > 0xffffffffULL) return std::nullopt;
    event.pid = static_cast<std::uint32_t>(*pid);
  }
  if (given("pidStart")) {
    event.pid_start = whole("pidStart");
    if (!event.pid_start) return std::nullopt;
  }
  if (given("detail")) {
    event.detail = text_of("detail");
    if (!event.detail) return std::nullopt;
  }
  return event;
}

// Hooks write a plain form that is read without the general parser; everything else, and
// everything near the edges of that form, must come out as the strict reading says.
TEST(AgentEventParse, EveryFormReadsAsTheStrictReadingSays) {
  using namespace std::string_literals;
  const std::string plain = R"({"agent":"claude-code","session":"s1","state":"waiting","at":1700000000,)"
                            R"("pid":4242,"pidStart":133000000000000000,"detail":"Bash: ls"})";
  const std::string deep_ignored = std::string(R"({"x":)") + std::string(127, '[') + std::string(127, ']') + "," +
                                   plain.substr(1);
  const std::string too_deep = std::string(R"({"x":)") + std::string(128, '[') + std::string(128, ']') + "," +
                               plain.substr(1);
  std::string too_deep_objects = plain;
  for (int i = 0; i < 128; ++i) too_deep_objects.insert(too_deep_objects.size() - 1, R"(,"x":{"y":1)");
  too_deep_objects.insert(too_deep_objects.size() - 1, std::string(128, '}'));
  std::string many_members = plain;
  for (int i = 0; i < 12; ++i) many_members.insert(1, "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",");
  const std::vector<std::string> texts = {
      plain,
      " \t\r\n" + plain + " \n",
      "{ \"agent\" : \"codex\" ,\n\t\"session\":\"s\",\"state\":\"idle\",\"at\":0 }",
      R"({"agent":"codex","session":"s\u0031\n","state":"idle","at":1})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"detail":"caf\u00e9 \ud83d\ude00"})",
      "{\"agent\":\"codex\",\"session\":\"s\",\"state\":\"idle\",\"at\":1,\"detail\":\"caf\xc3\xa9\"}",
      "{\"agent\":\"codex\",\"session\":\"s\",\"state\":\"idle\",\"at\":1,\"detail\":\"caf\xe9\"}",
      "{\"agent\":\"codex\",\"session\":\"s\",\"state\":\"idle\",\"at\":1,\"detail\":\"a\tb\"}",
      "{\"agent\":\"codex\",\"session\":\"s\",\"state\":\"idle\",\"at\":1,\"detail\":\"\x7f\"}",
      "\xef\xbb\xbf" + plain,
      R"({"agent":"codex","session":"s","state":"idle","at":01})",
      R"({"agent":"codex","session":"s","state":"idle","at":0})",
      R"({"agent":"codex","session":"s","state":"idle","at":-0})",
      R"({"agent":"codex","session":"s","state":"idle","at":1.0})",
      R"({"agent":"codex","session":"s","state":"idle","at":1e3})",
      R"({"agent":"codex","session":"s","state":"idle","at":1E3})",
      R"({"agent":"codex","session":"s","state":"idle","at":18446744073709551615})",
      R"({"agent":"codex","session":"s","state":"idle","at":18446744073709551616})",
      R"({"agent":"codex","session":"s","state":"idle","at":99999999999999999999})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"pid":4294967295,"pidStart":0})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"pid":4294967296})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"pid":null,"pidStart":null,"detail":null})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"pid":nul})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"pid":nullx})",
      R"({"agent":"codex","session":"s","state":"idle","at":null})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"x":true,"y":[{"a":1}],"z":-5})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"x":{"a":1,"a":2}})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"agent":"codex"})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"":1,"":2})",
      R"({"agent":"codex","session":"s","state":"idle","at":1,})",
      R"({"agent":"codex","session":"s","state":"idle","at":1}{})",
      R"({"agent":"codex","session":"s","state":"idle","at":1} x)",
      R"({"agent":"codex","session":"s","state":"idle" "at":1})",
      R"({"agent":"codex","session":"s","state":"idle","at" 1})",
      R"({"agent":"codex","session":"s","state":"idle","at":1)",
      R"({"agent":"codex","session":"s","state":"idle","at":1,"detail":"open})",
      R"({"agent":"codex","session":"s","state":"Idle","at":1})",
      R"({})",
      "{\"agent\":\"codex\",\"session\":\"s\",\"state\":\"idle\",\"at\":1,\"de\0tail\":1}"s,
      deep_ignored,
      too_deep,
      too_deep_objects,
      many_members,
      "null",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_agent_event(text), read_through_document(text));
  }
  // The general parser takes any text the plain form leaves to it; damage both kinds.
  const std::string pieces[] = {"\"", "\\", ",", ":", "{", "}", "[", "]", " ", "0", "01", "-", ".", "e", "9",
                                "null", "\"at\":1,", "\"pid\":7,", "\xc3", "\xff", "\\u00e9", "\t"};
  std::mt19937 rng(20261215);
  for (const std::string& base : {plain, texts[4], many_members}) {
    for (int i = 0; i < 3000; ++i) {
      const std::string text = test::mutated(base, rng, pieces);
      SCOPED_TRACE(text);
      ASSERT_EQ(parse_agent_event(text), read_through_document(text));
    }
  }
}

// Mutated hook files must never bring the program down, and every file ends up either
// kept and read or deleted.
TEST(AgentEventParse, MutatedTextsNeverCrash) {
  const std::string base = R"({"agent":"claude-code","session":"s1","state":"waiting","at":1700000000,)"
                           R"("pid":null,"pidStart":null,"detail":"Bash \u00e9"})";
  ASSERT_TRUE(parse_agent_event(base));
  test::TempDir dir;
  std::filesystem::create_directories(dir / "agent-events");
  std::mt19937 rng(20261214);
  const std::string alphabet = "{}[]\":,0123456789-+.eE \\nulltruefalse\xff\xc3";
  for (int i = 0; i < 400; ++i) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 3: text.insert(at, text.substr(at, rng() % 20)); break;
      }
    }
    (void)parse_agent_event(text);
    std::ofstream(dir.path() / "agent-events" / (std::to_string(i) + ".json"), std::ios::binary) << text;
  }
  const auto events = read_agent_events(dir.path(), {}, kNow);
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "agent-events")) ++left;
  EXPECT_EQ(left, events.size());
}

class ReadAgentEvents : public ::testing::Test {
 protected:
  ReadAgentEvents() { std::filesystem::create_directories(folder()); }
  std::filesystem::path folder() { return dir / "agent-events"; }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  bool exists(const std::string& name) { return std::filesystem::exists(folder() / name); }
  std::vector<AgentEvent> read() { return read_agent_events(dir.path(), snapshot, kNow); }

  test::TempDir dir;
  Snapshot snapshot = {ProcessInfo{"claude", {}, {}, 0, 5555, 7000, 1, true, {}, 0}};
};

TEST_F(ReadAgentEvents, OnlyLowerCaseJsonFilesAreLookedAt) {
  for (const char* name : {"claude.JSON", "notes.txt", ".json", "json", "claude.json.tmp"}) put(name, "not json");
  std::filesystem::create_directories(folder() / "nested.json");
  EXPECT_TRUE(read().empty());
  for (const char* name : {"claude.JSON", "notes.txt", ".json", "json", "claude.json.tmp", "nested.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(exists(name));
  }
}

TEST_F(ReadAgentEvents, DeletesBrokenDeadAndStaleFilesAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  constexpr std::uint64_t kHour = 3600;
  const std::vector<Case> cases = {
      {"broken.json", R"({"agent":"claude-code","sess)", false},
      {"dead-pid.json", event_text("working", kNow, R"(,"pid":6000)"), false},
      {"other-start.json", event_text("working", kNow, R"(,"pid":7000,"pidStart":5556)"), false},
      {"same-start.json", event_text("working", kNow, R"(,"pid":7000,"pidStart":5555)"), true},
      {"pid-only.json", event_text("waiting", kNow, R"(,"pid":7000)"), true},
      {"49h.json", event_text("finished", kNow - 49 * kHour), false},
      {"47h.json", event_text("finished", kNow - 47 * kHour), true},
      {"exactly-48h.json", event_text("idle", kNow - 48 * kHour), true},
      {"48h-and-1s.json", event_text("idle", kNow - 48 * kHour - 1), false},
      {"future.json", event_text("idle", kNow + 600), true},
  };
  for (const auto& c : cases) put(c.name, c.text);
  const auto events = read();
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exists(c.name), c.kept);
    if (c.kept) {
      ++kept;
      // Kept files stay exactly as the hook wrote them.
      EXPECT_EQ(read_file(folder() / c.name), c.text);
    }
  }
  EXPECT_EQ(events.size(), kept);
  // Read again at the next tick: the same events.
  EXPECT_EQ(read().size(), kept);
}

TEST_F(ReadAgentEvents, WithNoProcessesEveryEventWithAPidGoes) {
  snapshot.clear();
  put("a.json", event_text("working", kNow, R"(,"pid":7000)"));
  put("b.json", event_text("working", kNow));
  const auto events = read();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].pid);
  EXPECT_FALSE(exists("a.json"));
}

TEST(ReadAgentEventsFolder, AMissingFolderGivesNothingAndIsNotCreated) {
  test::TempDir dir;
  EXPECT_TRUE(read_agent_events(dir.path(), {}, kNow).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "agent-events"));
}

class ApplyAgentEvents : public ::testing::Test {
 protected:
  ApplyAgentEvents() {
    AgentStatus claude;
    claude.key = "claude-code";
    claude.name = "Claude Code";
    agents.push_back(claude);
  }
  static AgentEvent event(HookState state, std::uint64_t at, const std::string& agent = "claude-code") {
    return AgentEvent{agent, "s", state, at, {}, {}, {}};
  }
  std::vector<std::string> apply(const std::vector<AgentEvent>& events) {
    return apply_agent_events(agents, events, notified, kNow);
  }
  AgentStatus& claude() { return agents[0]; }

  std::vector<AgentStatus> agents;
  std::set<std::string> notified;
};

TEST_F(ApplyAgentEvents, WaitingTurnsIntoWorkingOnlyWhenWorkFollowedMoreThan5Seconds) {
  struct Case {
    const char* what;
    std::uint64_t activity_after;
    HookState state;
    bool announced;
  };
  const std::vector<Case> cases = {
      {"activity 10 s later", 10, HookState::kWorking, false},
      {"activity 6 s later", 6, HookState::kWorking, false},
      {"activity 5 s later", 5, HookState::kWaiting, true},
      {"activity 3 s later", 3, HookState::kWaiting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notified.clear();
    const std::uint64_t asked = kNow - 60;
    claude().last_active = asked + c.activity_after;
    const auto requests = apply({event(HookState::kWaiting, asked)});
    EXPECT_EQ(claude().state, c.state);
    EXPECT_EQ(claude().event_at, asked);
    EXPECT_EQ(claude().last_active, kNow);
    EXPECT_EQ(requests, c.announced ? std::vector<std::string>{"Claude Code"} : std::vector<std::string>{});
  }
}

TEST_F(ApplyAgentEvents, AWaitingEventIsAnnouncedOnceAndKeepsTheAgentAwakeFor30Minutes) {
  const auto event_at = kNow - 1799;
  EXPECT_EQ(apply({event(HookState::kWaiting, event_at)}), std::vector<std::string>{"Claude Code"});
  EXPECT_EQ(notified, (std::set<std::string>{"claude-code@1699998201"}));
  EXPECT_EQ(claude().last_active, kNow);
  claude().last_active = 0;
  EXPECT_TRUE(apply({event(HookState::kWaiting, event_at)}).empty());
  // Half an hour after asking it no longer counts as active, though it still waits.
  claude().last_active = 0;
  const auto requests = apply({event(HookState::kWaiting, kNow - 1800)});
  EXPECT_EQ(requests, std::vector<std::string>{"Claude Code"});
  EXPECT_EQ(claude().state, HookState::kWaiting);
  EXPECT_EQ(claude().last_active, 0u);
}

TEST_F(ApplyAgentEvents, AnOldWorkingEventIsIgnoredSoFinishedWins) {
  const std::uint64_t forty_minutes_ago = kNow - 40 * 60;
  apply({event(HookState::kWorking, forty_minutes_ago), event(HookState::kFinished, forty_minutes_ago - 60)});
  EXPECT_EQ(claude().state, HookState::kFinished);
  EXPECT_EQ(claude().event_at, forty_minutes_ago - 60);
  EXPECT_EQ(claude().last_active, forty_minutes_ago - 60);
  // Recent measured work keeps the same working event alive.
  claude().last_active = kNow - 100;
  apply({event(HookState::kWorking, forty_minutes_ago), event(HookState::kFinished, forty_minutes_ago - 60)});
  EXPECT_EQ(claude().state, HookState::kWorking);
  EXPECT_EQ(claude().last_active, kNow);
}

TEST_F(ApplyAgentEvents, PriorityThenNewestThenFirst) {
  struct Case {
    const char* what;
    std::vector<AgentEvent> events;
    HookState state;
    std::uint64_t event_at;
  };
  const std::vector<Case> cases = {
      {"working beats a newer waiting", {event(HookState::kWorking, kNow - 20), event(HookState::kWaiting, kNow - 10)},
       HookState::kWorking, kNow - 20},
      {"waiting beats a newer finished",
       {event(HookState::kFinished, kNow - 5), event(HookState::kWaiting, kNow - 30)}, HookState::kWaiting, kNow - 30},
      {"finished beats a newer idle", {event(HookState::kIdle, kNow - 5), event(HookState::kFinished, kNow - 30)},
       HookState::kFinished, kNow - 30},
      {"the newer of two finished",
       {event(HookState::kFinished, kNow - 30), event(HookState::kFinished, kNow - 10)}, HookState::kFinished,
       kNow - 10},
      {"another agent's events do not count",
       {event(HookState::kWorking, kNow, "codex"), event(HookState::kIdle, kNow - 50)}, HookState::kIdle, kNow - 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    claude() = AgentStatus{};
    claude().key = "claude-code";
    apply(c.events);
    EXPECT_EQ(claude().state, c.state);
    EXPECT_EQ(claude().event_at, c.event_at);
  }
}

TEST_F(ApplyAgentEvents, FinishedMovesLastActiveBackUnlessAChildIsBusy) {
  claude().last_active = kNow - 2;
  apply({event(HookState::kFinished, kNow - 300)});
  EXPECT_EQ(claude().last_active, kNow - 300);
  claude().last_active = kNow - 2;
  claude().child_busy = true;
  apply({event(HookState::kIdle, kNow - 300)});
  EXPECT_EQ(claude().state, HookState::kIdle);
  EXPECT_EQ(claude().last_active, kNow - 2);
}

TEST_F(ApplyAgentEvents, EventsOfAgentsNotRunningChangeNothing) {
  const auto requests = apply({event(HookState::kWaiting, kNow, "codex")});
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(notified.empty());
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_FALSE(claude().state);
  EXPECT_FALSE(claude().event_at);
  EXPECT_EQ(claude().last_active, 0u);
}

TEST_F(ApplyAgentEvents, TheRememberedRequestsAreForgottenPast50) {
  for (int i = 0; i < 49; ++i) notified.insert("old@" + std::to_string(i));
  apply({event(HookState::kWaiting, kNow - 1)});
  EXPECT_EQ(notified.size(), 50u);
  apply({event(HookState::kWaiting, kNow - 2)});
  EXPECT_TRUE(notified.empty());
  // Forgotten, so a request still on file is announced again.
  EXPECT_EQ(apply({event(HookState::kWaiting, kNow - 1)}), std::vector<std::string>{"Claude Code"});
}

TEST(ApprovalRequestToast, Texts) {
  EXPECT_EQ(approval_request_toast("Codex"),
            (Toast{"Codex is waiting for you", "It asked for your approval. It stays awake for up to 30 min."}));
}

}  // namespace
}  // namespace lw
