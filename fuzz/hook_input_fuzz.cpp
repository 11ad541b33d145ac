// What an agent pipes into `lidwarden hook`, and the event file made from it: whatever the
// agent sends, the app must read the event the hook writes.
#include "fuzz_support.h"
#include "cli/hook.h"
#include "procs/agent_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  using namespace lw::cli;
  const HookInput input = read_hook_input(fuzz::text_of(data, size));
  for (const bool with_process : {false, true}) {
    HookEvent event{"claude", input.session.value_or(kUnknownSession), "waiting", 1'700'000'000, std::nullopt,
                    input.detail};
    if (with_process) event.process = AgentProcess{4242, 133'000'000'000'000'000};
    (void)event_file_name(event);
    const std::optional<AgentEvent> read = parse_agent_event(event_file_text(event));
    LW_FUZZ_CHECK(read.has_value());
    LW_FUZZ_CHECK(read->agent == event.agent && read->session == event.session && read->detail == event.detail);
    LW_FUZZ_CHECK(read->state == HookState::kWaiting && read->at == 1'700'000'000u);
    LW_FUZZ_CHECK(read->pid.has_value() == with_process);
  }
  return 0;
}
