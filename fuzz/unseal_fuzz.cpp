// Sealed texts: commands from the relay, opened with a phone's key.
#include "fuzz_support.h"
#include "remote/relay_sealing.h"

namespace {
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";  // 32 bytes
constexpr std::string_view kTopic = "lidwarden-0123456789abcdef01234567";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::remote;
  const std::string_view text = lw::fuzz::text_of(data, size);
  const std::optional<std::string> opened = unseal(text, kKey, kTopic);
  if (opened) LW_FUZZ_CHECK(is_valid_utf8(*opened));

  // The bytes as a plaintext: what is sealed opens again, on its own topic only.
  if (is_valid_utf8(text) && text.size() <= 65536 - 28) {
    const std::optional<std::string> sealed = seal(text, kKey, kTopic);
    LW_FUZZ_CHECK(sealed.has_value());
    LW_FUZZ_CHECK(unseal(*sealed, kKey, kTopic) == std::string(text));
    LW_FUZZ_CHECK(!unseal(*sealed, kKey, "lidwarden-other").has_value());
    LW_FUZZ_CHECK(unseal(" \n" + *sealed + "\r\n", kKey, kTopic) == std::string(text));
  }
  return 0;
}
