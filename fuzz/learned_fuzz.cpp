// learned.json: the power draw learned with the lid open and closed.
#include "engine/battery.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const LearnedDraw draw = parse_learned(fuzz::text_of(data, size));
  for (const auto& watts : {draw.open_watts, draw.closed_watts}) {
    if (watts) LW_FUZZ_CHECK(*watts > 0 && *watts < 200);
  }
  LW_FUZZ_CHECK(parse_learned(learned_text(draw)) == draw);
  return 0;
}
