#include "requester.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/backend_choice.h"
#include "common/paths.h"
#include "heartbeat.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;

// A running app answers within a millisecond or two, so the first looks come quickly, one
// after another, with no more than a cheap look each. Only a reply that takes longer is
// waited for through the replies folder's change notifications: on Linux, ending a
// process that made one costs it 5 to 25 ms while the kernel retires its watches, more
// than the whole of a quick answer.
constexpr auto kQuickPause = 50us;
constexpr auto kLongestQuickPause = 500us;
constexpr auto kQuickLooks = 5ms;
// Then the reply is looked for as soon as one lands, and these pauses only bound each
// wait. Without the reports they are the looks themselves; the pause grows so a long wait
// costs next to nothing.
constexpr auto kFirstPause = 2ms;
constexpr auto kLongestPause = 20ms;

// Told by the folder's change notifications that a reply may have landed.
class ReplyWake {
 public:
  explicit ReplyWake(const std::filesystem::path& data_dir)
      : wake_(os::wake_on_arrivals(data_dir, "replies", [this] {
          {
            std::lock_guard lock(mutex_);
            arrived_ = true;
          }
          landed_.notify_one();
        })) {}
  ~ReplyWake() { wake_.reset(); }  // its thread ends before the rest goes
  ReplyWake(const ReplyWake&) = delete;
  ReplyWake& operator=(const ReplyWake&) = delete;

  bool watching() const { return wake_ != nullptr; }
  // Returns once a file landed since the last call, or after `most`.
  void wait(std::chrono::steady_clock::duration most) {
    std::unique_lock lock(mutex_);
    landed_.wait_for(lock, most, [this] { return arrived_; });
    arrived_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable landed_;
  bool arrived_ = false;
  std::unique_ptr<os::FolderWake> wake_;
};

class RealEnvironment : public os::Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return os::real_env(name); }
};

std::uint32_t random_part() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    // No system source: the process id, time and counter keep ids apart on their own.
    return 0;
  }
}

// The reply, read and removed; nothing while it is not there (or not readable yet).
std::optional<std::string> take_reply(const std::filesystem::path& reply) {
  auto text = read_file(reply);
  if (!text) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(reply, ignored);
  return text;
}

}  // namespace

Answer read_answer(const Outcome& outcome) {
  Answer answer;
  switch (outcome.kind) {
    case Outcome::Kind::kNotRunning: answer.message = kNotRunning; break;
    case Outcome::Kind::kNoAnswer: answer.message = kNoAnswer; break;
    case Outcome::Kind::kUnsent: answer.message = outcome.text; break;
    case Outcome::Kind::kReplied: break;
  }
  if (outcome.kind != Outcome::Kind::kReplied) {
    answer.kind = Answer::Kind::kNoReply;
    return answer;
  }
  answer.raw = outcome.text;
  // The app writes compact JSON; a line end would only come from elsewhere.
  while (!answer.raw.empty() && (answer.raw.back() == '\n' || answer.raw.back() == '\r')) answer.raw.pop_back();
  auto parsed = parse_json_sorted(answer.raw);
  const Json* ok = nullptr;
  if (parsed && parsed->is_object()) {
    if (auto it = parsed->find("ok"); it != parsed->end() && it->is_boolean()) ok = &*it;
  }
  if (ok == nullptr) {
    answer.kind = Answer::Kind::kUnreadable;
    answer.message = kUnreadableReply;
    return answer;
  }
  if (ok->get<bool>()) {
    answer.kind = Answer::Kind::kDone;
  } else {
    answer.kind = Answer::Kind::kRefused;
    auto error = parsed->find("error");
    answer.message = error != parsed->end() && error->is_string() ? error->get<std::string>() : answer.raw;
  }
  answer.reply = std::move(*parsed);
  return answer;
}

std::string request_text(const std::string& command, const Json& args) {
  Json request = Json::object();
  request["cmd"] = command;
  request["args"] = args.is_object() ? args : Json::object();
  return to_reply_text(request);
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string make_request_id(std::uint32_t pid, std::uint64_t unix_ms, std::uint32_t counter,
                            std::uint32_t random) {
  // 48 bits of milliseconds last until the year 10889 and keep the id within 40 characters.
  return fmt::format("{:x}-{:x}-{:x}-{:08x}", pid, unix_ms & 0xFFFF'FFFF'FFFFULL, counter, random);
}

std::filesystem::path app_data_dir() {
  if (auto file = simulated_machine_file()) {
    auto machine = os::make_sim_backend(*file);
    return data_dir_location(machine->os().env);
  }
  RealEnvironment env;
  return data_dir_location(env);
}

std::int64_t app_clock_now() {
  // Hold ends and session times in replies are on the app's clock, which a simulated
  // laptop may run away from the real one.
  if (auto file = simulated_machine_file()) return os::make_sim_backend(*file)->os().clock.unix_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FolderRequester::next_id() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return make_request_id(os::current_process_id(), static_cast<std::uint64_t>(std::max<std::int64_t>(ms.count(), 0)),
                         counter_++, random_part());
}

bool FolderRequester::wait_until_gone(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!app_gone(data_dir_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The quit sequence puts every setting back first: a tenth of a second is fine grain.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

Outcome FolderRequester::send(const std::string& command, const Json& args) {
  // Checked before anything is created: asking a stopped app leaves no folder behind.
  if (app_gone(data_dir_)) return {Outcome::Kind::kNotRunning, {}};
  const auto requests = data_dir_ / "requests";
  std::error_code ec;
  // The person's alone, as the rest of the data directory.
  if (auto error = os::make_private_dir(requests)) {
    return {Outcome::Kind::kUnsent, "Can't create " + path_to_utf8(requests) + ": " + *error};
  }

  const std::string id = next_id();
  const auto temp = requests / (id + ".tmp");
  const auto request = requests / (id + ".json");
  const auto reply = data_dir_ / "replies" / (id + ".json");
  // Written under a name the app skips, then renamed: it never reads half a request.
  auto error = os::write_file(temp, request_text(command, args), /*flush=*/false);
  if (!error) error = os::replace_file(temp, request);
  if (error) {
    std::filesystem::remove(temp, ec);
    return {Outcome::Kind::kUnsent, "Can't write the request in " + path_to_utf8(requests) + ": " + *error};
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  const auto quick_until = std::min(deadline, std::chrono::steady_clock::now() + kQuickLooks);
  std::chrono::steady_clock::duration quick = kQuickPause;
  for (;;) {
    if (auto text = take_reply(reply)) return {Outcome::Kind::kReplied, std::move(*text)};
    const auto now = std::chrono::steady_clock::now();
    if (now >= quick_until) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(quick, quick_until - now));
    quick = std::min<std::chrono::steady_clock::duration>(quick * 5 / 4, kLongestQuickPause);
  }
  // Watching before the next look, so a reply landing from now on cannot go unseen.
  ReplyWake wake(data_dir_);
  std::chrono::steady_clock::duration pause = kFirstPause;
  for (;;) {
    if (auto text = take_reply(reply)) return {Outcome::Kind::kReplied, std::move(*text)};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // A landing file ends the wait early; the looks on the same growing schedule as
    // without notifications bound it, so a busy machine that is slow to run the
    // notification's thread never makes the wait longer than plain looks would.
    if (wake.watching()) {
      wake.wait(std::min(pause, deadline - now));
    } else {
      std::this_thread::sleep_for(std::min(pause, deadline - now));
    }
    pause = std::min<std::chrono::steady_clock::duration>(pause * 3 / 2, kLongestPause);
  }
  // Withdrawn, so an app started later does not act on a command nobody waits for. One
  // that cannot be removed but is still there was not taken either.
  const bool withdrawn = std::filesystem::remove(request, ec);
  std::error_code missing;
  if (withdrawn || (ec && std::filesystem::exists(request, missing))) return {Outcome::Kind::kNotRunning, {}};
  // Taken: the reply may have landed since the last look.
  if (auto text = take_reply(reply)) return {Outcome::Kind::kReplied, std::move(*text)};
  return {Outcome::Kind::kNoAnswer, {}};
}

}  // namespace lw::cli
