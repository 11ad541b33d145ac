// remote.json: the paired phones and their protected keys.
#include <cstdlib>

#include "fuzz_support.h"
#include "remote/phones.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keys are protected with the key file in the scratch folder, never the desktop's keyring.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::remote;
  const std::filesystem::path& dir = lw::fuzz::scratch_dir();
  constexpr std::int64_t kNow = 1'700'000'000;
  const RemoteRead read = parse_remote(lw::fuzz::text_of(data, size), dir, kNow);
  (void)should_listen(read.settings);
  const std::optional<std::string> written = remote_text(read.settings, dir);
  if (!written) return 0;
  // Saved and read again, every phone keeps its key, and no key stays readable on disk.
  const RemoteRead again = parse_remote(*written, dir, kNow);
  const RemoteSettings& a = read.settings;
  const RemoteSettings& b = again.settings;
  LW_FUZZ_CHECK(!again.key_in_clear);
  LW_FUZZ_CHECK(a.enabled == b.enabled && a.server == b.server && a.panel_url == b.panel_url);
  LW_FUZZ_CHECK(a.phones.size() == b.phones.size());
  for (std::size_t i = 0; i < a.phones.size() && i < b.phones.size(); ++i) {
    const Phone& p = a.phones[i];
    const Phone& q = b.phones[i];
    LW_FUZZ_CHECK(p.id == q.id && p.name == q.name && p.key == q.key && p.added == q.added &&
                  p.last_seen == q.last_seen);
    // A key that was not valid is written back exactly as it was.
    if (p.key.empty()) LW_FUZZ_CHECK(p.key_text == q.key_text);
  }
  LW_FUZZ_CHECK(should_listen(a) == should_listen(b));
  return 0;
}
