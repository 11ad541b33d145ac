// The relay stream end to end: event lines as a relay sends them, the sealed commands in
// them opened and checked, the admitted ones run and every reply sealed and posted. A
// line "!<text>" stands for a message event carrying <text> sealed for the phone, so the
// fuzzer reaches the command reader behind the seal.
#include <atomic>
#include <system_error>

#include "common/json_file.h"
#include "fuzz_support.h"
#include "os/http.h"
#include "remote/relay_files.h"
#include "remote/relay_phones.h"
#include "remote/relay_sealing.h"
#include "remote/relay_session.h"

namespace {

using namespace lw;
using namespace lw::remote;

constexpr std::int64_t kNow = 1'700'000'000;

// Records every post; the session is fed line by line, never through a GET.
class RecordingHttp : public os::Http {
 public:
  std::vector<std::string> bodies;
  std::optional<std::string> get_lines(const std::string&, const std::function<bool(int, std::string_view)>&,
                                       const std::function<bool(std::string_view)>&,
                                       const std::atomic<bool>&) override {
    return std::nullopt;
  }
  std::optional<std::string> post(const std::string&, std::string_view body, std::string_view,
                                  std::string_view) override {
    bodies.emplace_back(body);
    return std::nullopt;
  }
};

const UsablePhone& phone() {
  static const UsablePhone usable = [] {
    std::string key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>('k' + i));
    return usable_phones({Phone{.id = "0a1b2c3d", .key = key}}).at(0);
  }();
  return usable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::filesystem::path& dir = fuzz::scratch_dir();
  std::error_code ec;
  std::filesystem::remove(dir / kCursorFile, ec);
  std::filesystem::remove(dir / kSeenFile, ec);

  RecordingHttp listening;
  RecordingHttp replying;
  int handled = 0;
  RelaySession session(listening, replying, [] { return kNow; }, dir, {phone()}, "https://relay.example",
                       [&](const UsablePhone&, const std::string&, const Json& args, std::optional<std::string>) {
                         ++handled;
                         LW_FUZZ_CHECK(args.is_object());
                         return Json{{"ok", true}};
                       });
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    if (line.starts_with("!")) {
      const auto sealed = seal(line.substr(1), phone().key, phone().command_topic);
      if (sealed) {
        Json event{{"event", "message"}, {"time", kNow}, {"topic", phone().command_topic}, {"message", *sealed}};
        session.handle_line(to_reply_text(event));
      }
    } else {
      session.handle_line(line);
    }
    start = end + 1;
  }
  // Every reply is sealed for the phone's reply topic and opens to a JSON object.
  for (const std::string& body : replying.bodies) {
    const auto opened = unseal(body, phone().key, phone().reply_topic);
    LW_FUZZ_CHECK(opened.has_value());
    const auto reply = parse_json_sorted(*opened);
    LW_FUZZ_CHECK(reply && reply->is_object());
  }
  // What was remembered reads back.
  if (const auto cursor = read_cursor(dir)) LW_FUZZ_CHECK(parse_cursor(*cursor) == cursor);
  LW_FUZZ_CHECK(read_seen(dir).size() <= static_cast<std::size_t>(handled) + replying.bodies.size());
  return 0;
}
