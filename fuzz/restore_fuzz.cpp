// restore.json: the power settings to put back, read again after a crash.
#include "fuzz_support.h"
#include "power/restore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::string_view text = fuzz::text_of(data, size);
  const std::optional<Restore> record = parse_restore(text);
  LW_FUZZ_CHECK(read_restore(text) == record.value_or(Restore{}));
  if (!record) return 0;
  // Nothing the record holds may be lost on its way back to the disk.
  const std::string written = restore_text(*record);
  const std::optional<Restore> again = parse_restore(written);
  LW_FUZZ_CHECK(again.has_value());
  LW_FUZZ_CHECK(*again == *record);
  LW_FUZZ_CHECK(restore_text(*again) == written);
  return 0;
}
