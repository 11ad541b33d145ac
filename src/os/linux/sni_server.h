// Inside the Linux tray: the state the UI thread hands over and the bus side that serves
// it. sni_tray.cpp runs the connection; sni_objects.cpp answers the two objects on it.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "os/linux/sni_bus.h"
#include "os/linux/sni_menu.h"
#include "os/linux/sni_tray.h"

namespace lw::os {

class SniLoop::Tray {
 public:
  Tray(SniLoop& loop, std::optional<std::string> address);
  ~Tray();

  void start();
  void finish();
  Presence presence() const { return presence_.load(); }

  // ---- the UI thread's side ----
  void set_icon(const std::vector<std::uint8_t>& rgba);
  void set_tooltip(const std::string& text);
  void install(const std::vector<MenuItem>& tree);
  void update(const std::vector<MenuItem>& entries);

  // ---- the tray thread's side (sni_objects.cpp) ----
  DBusHandlerResult on_item(DBusMessage* message);
  DBusHandlerResult on_menu(DBusMessage* message);

 private:
  void serve();
  bool set_up(DBusConnection* connection);
  void wait_loop(DBusConnection* connection);
  void register_item();
  void emit_pending();
  void say_headless(const std::string& reason);
  void wake();
  DBusHandlerResult on_filter(DBusMessage* message);
  void send(sni::Message message);
  bool append_item_property(DBusMessageIter* it, const std::string& name);
  bool append_menu_property(DBusMessageIter* it, const std::string& name);

  static dbus_bool_t add_watch(DBusWatch* watch, void* self);
  static void remove_watch(DBusWatch* watch, void* self);

  SniLoop& loop_;
  const std::optional<std::string> address_;

  // What the UI thread installed, and what changed since the bus last heard.
  std::mutex mutex_;
  sni::MenuLayout menu_;
  std::vector<std::uint8_t> argb_;  // 32 x 32 ARGB, bytes in network order; empty: none yet
  std::string tooltip_;
  bool layout_changed_ = false;
  bool icon_changed_ = false;
  bool tooltip_changed_ = false;
  std::vector<std::int32_t> entries_changed_;

  std::atomic<Presence> presence_{Presence::starting};
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
  std::thread thread_;

  // The tray thread's alone.
  DBusConnection* connection_ = nullptr;
  std::vector<DBusWatch*> watches_;
  dbus_uint32_t register_serial_ = 0;
  bool said_ = false;
};

}  // namespace lw::os
