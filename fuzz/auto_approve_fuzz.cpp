// auto-approve.json: what Claude Code's and Codex's settings held before auto-approve.
#include "approve/journal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::approve;
  const std::optional<Journal> journal = parse_journal(lw::fuzz::text_of(data, size));
  if (!journal) return 0;
  // The earlier lines are what gets put back: they must survive the record unchanged.
  const std::optional<std::string> written = journal_text(*journal);
  if (!written) return 0;  // a line that is not UTF-8 is refused, never altered
  const std::optional<Journal> again = parse_journal(*written);
  LW_FUZZ_CHECK(again.has_value());
  LW_FUZZ_CHECK(*again == *journal);
  return 0;
}
