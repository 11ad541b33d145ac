// stats.json: the closed-lid session history, and the menu rows made from it.
#include "engine/sessions.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const Stats stats = read_stats(fuzz::text_of(data, size));
  LW_FUZZ_CHECK(stats.sessions.size() <= kMaxSessions);
  const std::string written = stats_text(stats);
  LW_FUZZ_CHECK(read_stats(written).sessions == stats.sessions);
  (void)recent_session_rows(stats, 1'700'000'000);
  (void)recent_session_rows(stats, 0);
  return 0;
}
