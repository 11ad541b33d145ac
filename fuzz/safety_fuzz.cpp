// safety.json: the strict reader, and the check that turns loosened settings back.
#include <algorithm>

#include "fuzz_support.h"
#include "settings/safety.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::string_view text = fuzz::text_of(data, size);
  const std::optional<Safety> safety = read_safety(text);
  if (safety) {
    const std::optional<Safety> again = read_safety(safety_text(*safety));
    LW_FUZZ_CHECK(again == safety);
  }

  // The check reads the file itself: from the loosest settings, whatever the file holds
  // must come back, and the file must be readable afterwards.
  const std::filesystem::path& dir = fuzz::scratch_dir();
  fuzz::put_file(dir / kSafetyFile, text);
  Config config;
  config.heat_guard = false;
  config.battery_floor = 0;
  config.only_on_power = false;
  const SafetyOutcome outcome = check_safety(dir, config);
  if (safety) {
    LW_FUZZ_CHECK(!safety->heat_guard || config.heat_guard);
    LW_FUZZ_CHECK(!safety->only_on_power || config.only_on_power);
    LW_FUZZ_CHECK(config.battery_floor == std::min(safety->battery_floor, kMaxBatteryFloor));
    LW_FUZZ_CHECK(outcome.tightened == (safety->heat_guard || safety->only_on_power || safety->battery_floor > 0));
  } else {
    LW_FUZZ_CHECK(!outcome.tightened);
  }
  return 0;
}
