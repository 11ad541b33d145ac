// The per-user wrapping key kept in the desktop's Secret Service (GNOME Keyring, KWallet
// and the like), reached through libsecret loaded at run time: the program links nothing
// of GLib, and an idle program never loads it.
#pragma once

#include <optional>
#include <string>

namespace lw::os::linux_secret {

inline constexpr std::size_t kWrappingKeySize = 32;

// The wrapping key; with `create`, a fresh one is made and stored when the service holds
// none. Nothing when the session has no bus or no service, libsecret is missing, the
// keyring is locked or refuses, or the entry it holds is not a key. A locked entry is
// never replaced: blobs sealed with it must stay readable once it is unlocked.
std::optional<std::string> wrapping_key(bool create) noexcept;

}  // namespace lw::os::linux_secret
