// Request files whose objects may give a member twice: the input is a recipe for a
// request written member by member (names from a small set, some spelt with escapes, so
// that the same name comes back in another spelling), and the target knows whether it
// wrote a name twice in one object. Such a request must be refused with an error naming
// a repeated member, and run nothing; any other runs with the "cmd" it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <set>
#include <system_error>

#include "common/json_file.h"
#include "engine/commands/queue.h"
#include "fuzz_support.h"

namespace {

struct Name {
  const char* written;  // as it stands in the text
  const char* decoded;  // as a reader sees it
};
constexpr Name kNames[] = {
    {"cmd", "cmd"},   {"\\u0063md", "cmd"}, {"c\\u006Dd", "cmd"}, {"args", "args"}, {"\\u0061rgs", "args"},
    {"mode", "mode"}, {"m\\u006fde", "mode"}, {"x", "x"},          {"", ""},         {"\\/", "/"},
};
constexpr const char* kCommands[] = {"status", "quit", "mode", "", "st\\u0061tus"};
constexpr const char* kDecodedCommands[] = {"status", "quit", "mode", "", "status"};

struct Built {
  std::string text;
  std::set<std::string> repeated;  // names given twice in one object
  std::optional<std::string> cmd;  // the top-level "cmd" string, when given once
};

// One object of up to 5 members; "args" holds an object one level down.
void object(FuzzedDataProvider& in, Built& out, int depth, bool top) {
  out.text += '{';
  std::set<std::string> names;
  const int members = in.ConsumeIntegralInRange(0, 5);
  for (int m = 0; m < members; ++m) {
    if (m > 0) out.text += ',';
    const Name& name = kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    const std::string decoded = name.decoded;
    if (!names.insert(decoded).second) out.repeated.insert(decoded);
    out.text += '"' + std::string(name.written) + "\":";
    if (decoded == "args" && depth < 2) {
      object(in, out, depth + 1, false);
    } else if (decoded == "cmd") {
      const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCommands) - 1);
      out.text += '"' + std::string(kCommands[pick]) + '"';
      if (top) out.cmd = kDecodedCommands[pick];
    } else {
      out.text += in.ConsumeBool() ? "1e400" : "[1,{\"a\":2}]";
    }
  }
  out.text += '}';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  FuzzedDataProvider in(data, size);
  Built built;
  object(in, built, 0, true);

  const std::filesystem::path& dir = fuzz::scratch_dir();
  const std::filesystem::path request = dir / kRequestsFolder / "members-1.json";
  const std::filesystem::path reply = dir / kRepliesFolder / "members-1.json";
  std::error_code ec;
  std::filesystem::remove(reply, ec);
  fuzz::put_file(request, built.text);

  int calls = 0;
  std::string seen_cmd;
  const Dispatch dispatch = [&](const std::string& cmd, const Json&) {
    ++calls;
    seen_cmd = cmd;
    return Json{{"ok", true}};
  };
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const ServeResult result = serve_requests(dir, now, dispatch);
  LW_FUZZ_CHECK(!std::filesystem::exists(request, ec));
  LW_FUZZ_CHECK(result.handled);
  const std::optional<Json> answered = parse_json_sorted(read_file(reply).value_or(""));
  LW_FUZZ_CHECK(answered.has_value() && answered->is_object());

  if (!built.repeated.empty()) {
    LW_FUZZ_CHECK(calls == 0 && !result.quit);
    LW_FUZZ_CHECK(answered->value("ok", true) == false);
    const std::string error = answered->value("error", "");
    bool names_one = false;
    for (const auto& name : built.repeated) names_one = names_one || error == "The request gives \"" + name + "\" twice";
    LW_FUZZ_CHECK(names_one);
    return 0;
  }
  const std::string cmd = built.cmd.value_or("");
  if (cmd == "quit") {
    LW_FUZZ_CHECK(result.quit && calls == 0);
  } else {
    LW_FUZZ_CHECK(calls == 1 && seen_cmd == cmd);
  }
  return 0;
}
