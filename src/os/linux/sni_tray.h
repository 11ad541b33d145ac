// The tray icon on Linux desktops: a StatusNotifierItem with its menu exported over the
// session bus (com.canonical.dbusmenu), registered with the desktop's StatusNotifierWatcher.
// Events reach the handler through the queue loop, on the thread that runs it; the bus is
// served from a thread of its own ("lidwarden-tray") that sleeps until the bus or the UI
// thread has something for it. Without a session bus or without a watcher the loop runs
// headless and says so once on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/queue_loop.h"

namespace lw::os {

class SniLoop : public QueueLoop {
 public:
  // `bus_address` names the bus to show the item on; nothing: the session bus the
  // environment names (DBUS_SESSION_BUS_ADDRESS, else XDG_RUNTIME_DIR/bus).
  explicit SniLoop(std::optional<std::string> bus_address = std::nullopt);
  ~SniLoop() override;
  SniLoop(const SniLoop&) = delete;
  SniLoop& operator=(const SniLoop&) = delete;

  // Serves the bus while the queue loop runs.
  void run(UiHandler& handler) override;

  // UI thread only, as the seam says.
  void set_tray_icon(int state, const TrayPainter& draw) override;
  void set_tray_tooltip(const std::string& text) override;
  void install_tray_menu(const std::vector<MenuItem>& tree) override;
  void update_tray_entries(const std::vector<MenuItem>& entries) override;

  enum class Presence : std::uint8_t { starting, shown, headless };
  // Whether the desktop's tray took the item; any thread.
  Presence presence() const;
  // The name the item owns on the bus: org.kde.StatusNotifierItem-<pid>-1.
  static std::string bus_name();

  class Tray;

 private:
  std::unique_ptr<Tray> tray_;
};

}  // namespace lw::os
