// Relay event lines: the relay's JSON line stream, read as it arrives from the network.
#include "fuzz_support.h"
#include "remote/relay_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::remote;
  const std::string_view line = lw::fuzz::text_of(data, size);
  const std::optional<RelayEvent> event = parse_event_line(line);
  if (event && event->time) LW_FUZZ_CHECK(*event->time > 0);
  // A "\r" at the end of a line changes nothing.
  const std::optional<RelayEvent> with_cr = parse_event_line(std::string(line) + "\r");
  if (line.empty() || line.back() != '\r') {
    LW_FUZZ_CHECK(with_cr.has_value() == event.has_value());
    if (event && with_cr) {
      LW_FUZZ_CHECK(with_cr->kind == event->kind && with_cr->time == event->time && with_cr->topic == event->topic &&
                    with_cr->message == event->message);
    }
  }
  // The same bytes as a Content-Type header.
  (void)is_relay_content_type(line);
  return 0;
}
