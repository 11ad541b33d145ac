// Menu click ids: what the tray (the desktop's menu service on Linux) hands back for a
// click, parsed into the action it stands for.
#include "fuzz_support.h"
#include "menu/click.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view id = lw::fuzz::text_of(data, size);
  const auto click = lw::parse_click(id);
  // The id counts up to its first "#": what follows never changes the action.
  const auto base = lw::parse_click(id.substr(0, id.find('#')));
  LW_FUZZ_CHECK(click.has_value() == base.has_value());
  if (click && base) LW_FUZZ_CHECK(click->index() == base->index());
  return 0;
}
