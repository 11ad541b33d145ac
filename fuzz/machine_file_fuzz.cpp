// The simulated laptop's machine file (LIDWARDEN_MACHINE): read whole, asked every
// question the program asks of a machine, then changed and written back.
#include "common/json_file.h"
#include "fuzz_support.h"
#include "os/sim/sim_machine.h"
#include "power/guid.h"

namespace lw::os {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  using namespace lw::os;  // the GUID text functions may live in either namespace
  const std::string_view text = fuzz::text_of(data, size);
  const std::filesystem::path file = fuzz::scratch_dir() / "machine.json";
  fuzz::put_file(file, text);
  const std::optional<OrderedJson> parsed = parse_json(text);
  const bool object = parsed && parsed->is_object();
  {
    SimMachine machine(file);
    LW_FUZZ_CHECK(machine.problem().empty() == object);
    Os& os = machine.os();
    (void)os.clock.unix_seconds();
    (void)os.clock.monotonic_ms();
    (void)os.env.get("LIDWARDEN_FUZZ_UNSET");
    (void)os.processes.own_pid();
    (void)os.processes.own_start();
    (void)os.processes.running_start(4242);
    // Listed processes only: "real_processes" would send every input to /proc. Nothing
    // here starts, slows or pauses a process.
    const bool real_processes = object && get_bool(*parsed, "real_processes").value_or(false);
    if (!real_processes) {
      for (const ProcessInfo& p : os.processes.snapshot()) (void)os.processes.running_start(p.pid);
    }
    Power& power = os.power;
    (void)power.capabilities();
    (void)power.overlay_supported();
    (void)power.actual_overlay();
    (void)power.external_display_active();
    (void)power.power_status();
    (void)power.battery_state();
    (void)power.processor_frequencies();
    if (const auto scheme = power.active_scheme()) {
      for (const PlanSetting& setting : kPlanSettings) {
        for (const bool ac : {true, false}) {
          (void)power.read_value(*scheme, guid_of(setting.subgroup), guid_of(setting.setting), ac);
        }
      }
    }
    (void)os.registry.get_string("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Lidwarden");

    // A change of the machine's own: applied to a good file, never written over a broken one.
    machine.advance_seconds(1);
  }
  const std::optional<std::string> after = read_file(file);
  LW_FUZZ_CHECK(after.has_value());
  if (!object) {
    LW_FUZZ_CHECK(*after == text);
  } else {
    const std::optional<OrderedJson> reread = parse_json(*after);
    LW_FUZZ_CHECK(reread && reread->is_object());
    // Members the machine does not know about are the person's and stay.
    for (const auto& [key, value] : parsed->items()) LW_FUZZ_CHECK(reread->contains(key));
  }
  return 0;
}
