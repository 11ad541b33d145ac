// Request files: what the companion tool (or anyone able to write to the data directory)
// drops into the "requests" folder for the engine to run.
#include <chrono>
#include <system_error>

#include "common/json_file.h"
#include "engine/commands/queue.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::filesystem::path& dir = fuzz::scratch_dir();
  const std::string_view text = fuzz::text_of(data, size);
  const std::filesystem::path request = dir / kRequestsFolder / "fuzz-1.json";
  const std::filesystem::path reply = dir / kRepliesFolder / "fuzz-1.json";
  std::error_code ec;
  std::filesystem::remove(reply, ec);
  fuzz::put_file(request, text);

  int calls = 0;
  std::string seen_cmd;
  const Dispatch dispatch = [&](const std::string& cmd, const Json& args) {
    ++calls;
    seen_cmd = cmd;
    LW_FUZZ_CHECK(args.is_object());
    return Json{{"ok", true}, {"cmd", cmd}, {"args", args}};
  };
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const ServeResult result = serve_requests(dir, now, dispatch);

  // Read or not, a request never stays to run again.
  LW_FUZZ_CHECK(!std::filesystem::exists(request, ec));
  const std::optional<Json> parsed = parse_json_sorted(text);
  LW_FUZZ_CHECK(result.handled == parsed.has_value());
  LW_FUZZ_CHECK(calls <= 1);
  if (!parsed) {
    LW_FUZZ_CHECK(calls == 0 && !std::filesystem::exists(reply, ec));
    return 0;
  }
  // Every request that ran has its answer, and the answer is JSON.
  const std::optional<std::string> answer = read_file(reply);
  LW_FUZZ_CHECK(answer.has_value());
  const std::optional<Json> answered = parse_json_sorted(*answer);
  LW_FUZZ_CHECK(answered.has_value() && answered->is_object());
  if (duplicate_member(text)) {
    // A member given twice: refused, nothing run.
    LW_FUZZ_CHECK(calls == 0 && !result.quit && answered->value("ok", true) == false);
  } else if (result.quit) {
    LW_FUZZ_CHECK(calls == 0 && *answered == (Json{{"ok", true}}));
  } else {
    LW_FUZZ_CHECK(calls == 1 && seen_cmd != "quit");
  }
  return 0;
}
