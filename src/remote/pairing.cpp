#include "remote/pairing.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common/encoding.h"
#include "common/json_file.h"
#include "os/crypto.h"
#include "remote/pairing_page.h"
#include "remote/relay_files.h"
#include "settings/files.h"

namespace lw::remote {
namespace {

constexpr std::int64_t kSeenSaveSeconds = 60;

// An id no paired phone has: two phones sharing one would be revoked together.
std::optional<std::string> unused_phone_id(const RemoteSettings& settings) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto id = new_phone_id();
    if (!id) return std::nullopt;
    const bool taken = std::any_of(settings.phones.begin(), settings.phones.end(),
                                   [&](const Phone& p) { return p.id == *id; });
    if (!taken) return id;
  }
  return std::nullopt;
}

// The pairing page holds a phone's key in the clear, for as long as it takes to scan it:
// once that phone has spoken (or is revoked) the page has done its work and goes.
void remove_page_of(const std::filesystem::path& data_dir, const std::string& key) {
  if (key.empty()) return;
  const std::filesystem::path page = data_dir / kPhonePageFile;
  const auto text = read_data_file(page);
  if (!text || text->find(base64url_encode(key)) == std::string::npos) return;
  std::error_code ignored;
  std::filesystem::remove(page, ignored);
}

// Writes the page for the phone with this key and opens it. It carries the key, so it is
// the person's alone (as every file the program writes) and goes again soon.
void show_page(const std::filesystem::path& data_dir, const RemoteSettings& settings, const std::string& key_text,
               PairingHost& host) {
  const std::string link = pairing_link(settings.panel_url, key_text, settings.server, kDefaultServer);
  // A link too long for any QR code still works when copied from the page.
  const std::string svg = qr_svg(link).value_or(std::string());
  const std::filesystem::path page = data_dir / kPhonePageFile;
  // An old page carries another phone's key: open only the one just written.
  if (write_atomic(page, phone_page(svg, link))) return;
  host.page_written(page);
  host.open_page(page);
}

}  // namespace

void pair_phone(const std::filesystem::path& data_dir, std::int64_t now, PairingHost& host) {
  RemoteSettings settings = read_remote(data_dir, now);
  if (settings.panel_url.empty()) settings.panel_url = std::string(kDefaultPanelUrl);
  settings.enabled = true;
  if (settings.phones.size() >= kMaxPhones) {
    host.notify(kPhoneControlTitle, fmt::format("{} phones are paired; revoke one first.", kMaxPhones));
    return;
  }

  const auto id = unused_phone_id(settings);
  auto key = os::random_bytes(kKeySize);
  if (!id || !key || key->size() != kKeySize) {
    host.notify(kPhoneControlTitle, "Couldn't make a pairing key.");
    return;
  }
  const std::string key_text = base64url_encode(*key);
  settings.phones.push_back(Phone{*id, "New phone", std::move(*key), std::string(), now, std::nullopt});

  if (save_remote(data_dir, settings)) {
    host.notify(kPhoneControlTitle, "Couldn't save the pairing key.");
    return;
  }
  host.restart_phone_control(settings);
  show_page(data_dir, settings, key_text, host);
}

void show_pairing(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id,
                  PairingHost& host) {
  const RemoteSettings settings = read_remote(data_dir, now);
  const auto phone = std::find_if(settings.phones.begin(), settings.phones.end(),
                                  [&](const Phone& p) { return p.id == id; });
  // A phone whose key cannot be read has no link to show.
  if (phone == settings.phones.end() || phone->key.size() != kKeySize) return;
  show_page(data_dir, settings, base64url_encode(phone->key), host);
}

bool pairing_page_done(const ShownPage& page, std::int64_t now_ms, std::optional<os::FileTime> read_time) {
  const std::int64_t shown_for = now_ms - page.shown_ms;
  if (!read_time || shown_for >= kPageLifeMs || shown_for < 0) return true;
  return *read_time > page.read_time && shown_for >= kPageGraceMs;
}

void remove_pairing_page(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / kPhonePageFile, ignored);
}

void revoke_phone(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id, PairingHost& host) {
  RemoteSettings settings = read_remote(data_dir, now);
  std::erase_if(settings.phones, [&](const Phone& p) {
    if (p.id != id) return false;
    remove_page_of(data_dir, p.key);
    return true;
  });
  (void)save_remote(data_dir, settings);
  host.restart_phone_control(settings);
}

void revoke_all_phones(const std::filesystem::path& data_dir, std::int64_t now, PairingHost& host) {
  RemoteSettings settings = read_remote(data_dir, now);
  settings.phones.clear();
  (void)save_remote(data_dir, settings);
  remove_pairing_page(data_dir);
  // The relay's read position points into topics no phone uses any more.
  std::error_code ignored;
  std::filesystem::remove(data_dir / kCursorFile, ignored);
  host.restart_phone_control(settings);
}

void set_phone_control(const std::filesystem::path& data_dir, std::int64_t now, bool on, PairingHost& host) {
  RemoteSettings settings = read_remote(data_dir, now);
  settings.enabled = on;
  (void)save_remote(data_dir, settings);
  if (on) {
    host.restart_phone_control(settings);
  } else {
    host.stop_phone_control();
  }
}

bool note_phone_seen(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id,
                     const std::optional<std::string>& label) {
  RemoteSettings settings = read_remote(data_dir, now);
  auto it = std::find_if(settings.phones.begin(), settings.phones.end(), [&](const Phone& p) { return p.id == id; });
  if (it == settings.phones.end()) return false;
  const bool renamed = label && *label != it->name;
  if (label) it->name = *label;
  const std::optional<std::int64_t> before = it->last_seen;
  // Its first command: the phone is paired, and its page need not keep the key.
  if (!before) remove_page_of(data_dir, it->key);
  it->last_seen = now;
  // Compared this way round, a hand-edited lastSeen far in the past cannot overflow.
  if (!renamed && before && *before >= now - kSeenSaveSeconds) return false;
  return !save_remote(data_dir, settings);
}

}  // namespace lw::remote
