// The GUID text parser: plan and overlay names in restore.json and the machine file.
#include "fuzz_support.h"
#include "power/guid.h"

namespace lw::os {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  using namespace lw::os;  // the text functions may live in either namespace
  const std::string_view text = fuzz::text_of(data, size);
  const auto guid = parse_guid_text(text);
  if (!guid) return 0;
  // What parses prints in the one form, and that form reads back as the same GUID.
  const std::string printed = guid_text(*guid);
  LW_FUZZ_CHECK(printed.size() == 36);
  LW_FUZZ_CHECK(parse_guid_text(printed) == guid);
  return 0;
}
