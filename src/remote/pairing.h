// The menu's phone operations: pairing, revoking, switching phone control on and off, and
// noting that a phone was used. Each reads remote.json afresh and saves it; they run on
// the engine thread and reach the rest of the program only through a PairingHost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "os/os.h"
#include "remote/phones.h"

namespace lw::remote {

inline constexpr const char* kPhoneControlTitle = "Phone control";

class PairingHost {
 public:
  virtual ~PairingHost() = default;
  // Stop the listener and start one for these settings, if they call for one.
  virtual void restart_phone_control(const RemoteSettings& settings) = 0;
  // Stop the listener and clear the phone-control status line.
  virtual void stop_phone_control() = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Show the pairing page to the person (the system's handler for the file).
  virtual void open_page(const std::filesystem::path& page) = 0;
  // The page was written, just before it is opened: from now on it is watched, to go.
  virtual void page_written(const std::filesystem::path& page) { (void)page; }
};

// The pairing page holds a phone's key in the clear: it is deleted once it has been
// opened, and after ten minutes at the latest (the menu shows it again on request). An
// opening is told by the file's read time; one within the first minute may be the
// system looking at the new file rather than the browser, so the page stays that long.
inline constexpr std::int64_t kPageLifeMs = 10 * 60 * 1000;
inline constexpr std::int64_t kPageGraceMs = 60 * 1000;
struct ShownPage {
  std::int64_t shown_ms = 0;     // monotonic, when written
  os::FileTime read_time = 0;    // the file's read time then
};
// Whether the page shown so is to go now, given its read time now (nothing: it is gone).
bool pairing_page_done(const ShownPage& page, std::int64_t now_ms, std::optional<os::FileTime> read_time);
void remove_pairing_page(const std::filesystem::path& data_dir);

// A new phone with a fresh key, saved, then the pairing page written and opened. Refused
// with a notification at kMaxPhones phones or when the key cannot be saved.
void pair_phone(const std::filesystem::path& data_dir, std::int64_t now, PairingHost& host);
// The pairing page of a phone already paired, written and opened again.
void show_pairing(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id,
                  PairingHost& host);
void revoke_phone(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id, PairingHost& host);
// Also forgets the relay cursor: no phone is left to read from.
void revoke_all_phones(const std::filesystem::path& data_dir, std::int64_t now, PairingHost& host);
void set_phone_control(const std::filesystem::path& data_dir, std::int64_t now, bool on, PairingHost& host);

// A command from this phone was handled: its label (when it sent one) becomes its name and
// lastSeen becomes now. To spare the disk a phone in steady use, the file is written only
// when the name changed, the phone was never seen, or it was last seen over 60 s ago.
// True when the file was written.
bool note_phone_seen(const std::filesystem::path& data_dir, std::int64_t now, const std::string& id,
                     const std::optional<std::string>& label);

}  // namespace lw::remote
