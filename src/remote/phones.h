// The paired phones as remote.json keeps them, with each phone's key protected for the
// current user. Every phone operation reads the file afresh; nothing of it is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::remote {

inline constexpr const char* kRemoteFile = "remote.json";
inline constexpr const char* kPhonePageFile = "phone.html";

// The relay and the phone page that a file without "server" or "panelUrl" uses. People
// who run their own change them in remote.json (docs/phone.md).
inline constexpr std::string_view kDefaultServer = "https://ntfy.sh";
inline constexpr std::string_view kDefaultPanelUrl = "https://lidwarden.github.io/remote/";

inline constexpr std::size_t kMaxPhones = 10;
inline constexpr std::size_t kKeySize = 32;

// A stored key that starts with this holds the protected bytes in base64url after it; any
// other text is a plain key of an older file, or no key at all.
inline constexpr std::string_view kProtectedPrefix = "protected:";

// Every member has its initializer, so a phone can be built naming only some of them.
struct Phone {
  std::string id{};    // 8 lowercase hex digits
  std::string name{};  // "New phone" until the phone sends its label
  // The 32 plain key bytes; empty when the stored key is not valid (that phone is kept in
  // the file and ignored by phone control).
  std::string key{};
  // The `key` member as the file holds it. A phone made in memory leaves it empty and is
  // protected at the save; an invalid one is written back exactly as it was.
  std::string key_text{};
  std::int64_t added = 0;
  std::optional<std::int64_t> last_seen{};
  bool operator==(const Phone&) const = default;
};

struct RemoteSettings {
  bool enabled = false;
  std::vector<Phone> phones;  // in pairing order
  std::string server = std::string(kDefaultServer);
  std::string panel_url;  // empty: pairing fills in kDefaultPanelUrl
  bool operator==(const RemoteSettings&) const = default;
};

struct RemoteRead {
  RemoteSettings settings;
  // The file holds a key anyone can read (an older layout's root key, or a phone's plain
  // key): saving the settings again takes it off the disk.
  bool key_in_clear = false;
};

// The plain bytes of a key written as base64url without padding, after trimming white
// space; nothing unless they are exactly 32 bytes.
std::optional<std::string> valid_key(std::string_view text);

// 8 lowercase hex digits from 4 random bytes; nothing when the system gives none.
std::optional<std::string> new_phone_id();

// Reads remote.json's text. A file that is not JSON, or with any member of the wrong type
// (a phone without its id, name, key or added time included), gives the defaults; unknown
// members are ignored. An older file's root key, when no phone is listed, becomes a phone
// named "Phone" added at `now`. Protected keys are recovered through `data_dir`'s key
// store. Never throws.
RemoteRead parse_remote(std::string_view text, const std::filesystem::path& data_dir, std::int64_t now);
RemoteRead read_remote_file(const std::filesystem::path& data_dir, std::int64_t now);
RemoteSettings read_remote(const std::filesystem::path& data_dir, std::int64_t now);

// The file's text, every valid key protected; nothing when a key cannot be protected (a
// key is never written in readable form).
std::optional<std::string> remote_text(const RemoteSettings& settings, const std::filesystem::path& data_dir);
// Writes remote.json through a temporary file; the error when it could not.
std::optional<std::string> save_remote(const std::filesystem::path& data_dir, const RemoteSettings& settings);

// Phone control runs only while it is on and some phone has a valid key.
bool should_listen(const RemoteSettings& settings);

}  // namespace lw::remote
