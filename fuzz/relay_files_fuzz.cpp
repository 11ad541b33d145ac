// remote-cursor and remote-seen: where the relay stream resumes, and the command ids
// already handled.
#include <set>

#include "fuzz_support.h"
#include "remote/relay_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::remote;
  const std::string_view text = lw::fuzz::text_of(data, size);

  if (const std::optional<std::string> cursor = parse_cursor(text)) {
    LW_FUZZ_CHECK(!cursor->empty() && cursor->size() <= 12);
    for (const char c : *cursor) LW_FUZZ_CHECK(c >= '0' && c <= '9');
    LW_FUZZ_CHECK(parse_cursor(*cursor) == cursor);
  }

  const std::vector<SeenEntry> seen = parse_seen(text);
  std::set<std::string> ids;
  for (const SeenEntry& entry : seen) {
    LW_FUZZ_CHECK(!entry.id.empty() && entry.id.size() <= kMaxIdBytes);
    LW_FUZZ_CHECK(ids.insert(entry.id).second);
  }
  LW_FUZZ_CHECK(parse_seen(seen_text(seen)) == seen);
  return 0;
}
