// touched.json: the processes slowed or paused, put back after a crash.
#include "fuzz_support.h"
#include "throttle/touched.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::vector<Touched> list = read_touched(fuzz::text_of(data, size));
  for (const Touched& t : list) (void)touched_row(t);
  LW_FUZZ_CHECK(read_touched(touched_text(list)) == list);
  return 0;
}
