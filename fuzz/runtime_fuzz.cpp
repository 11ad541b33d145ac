// runtime.json: the holds that survive a restart.
#include "engine/holds.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::vector<Hold> holds = read_runtime(fuzz::text_of(data, size));
  (void)hold_pids(holds);
  const std::string written = runtime_text(holds);
  LW_FUZZ_CHECK(read_runtime(written) == holds);
  return 0;
}
