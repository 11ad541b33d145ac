// The tray thread: its own connection to the session bus, the item's name and objects on
// it, the registration with the desktop's StatusNotifierWatcher, and the wait for work.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/gcc12_string_warnings.h"
#include "os/linux/dbus_notifier.h"
#include "os/linux/sni_server.h"

namespace lw::os {
namespace {

using sni::kItemInterface;
using sni::kItemPath;
using sni::kMenuInterface;
using sni::kMenuPath;
using sni::Message;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// The bus daemon answers at once; a stuck one costs the tray thread this, never more.
constexpr int kReplyTimeoutMs = 2000;

using dbus_owned::Connection;

Message call(DBusConnection* connection, DBusMessage* message) {
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(connection, message, kReplyTimeoutMs, &error));
  dbus_error_free(&error);
  return reply;
}

// A call to the bus daemon with one string (and optionally one number) argument.
Message bus_call(DBusConnection* connection, const char* method, const char* text,
                 std::optional<std::uint32_t> number = std::nullopt) {
  Message message(dbus_message_new_method_call(kBus, kBusPath, kBus, method));
  if (!message) return {};
  DBusMessageIter it;
  dbus_message_iter_init_append(message.get(), &it);
  sni::put_string(&it, text);
  if (number) sni::put_uint(&it, *number);
  return call(connection, message.get());
}

Connection open_bus(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return {};
  // A bus that goes away must never end the program.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  // Hello by hand: dbus_bus_register waits without a bound.
  const Message hello(dbus_message_new_method_call(kBus, kBusPath, kBus, "Hello"));
  if (!hello || !call(connection.get(), hello.get())) return {};
  return connection;
}

DBusHandlerResult item_trampoline(DBusConnection*, DBusMessage* message, void* tray) {
  return static_cast<SniLoop::Tray*>(tray)->on_item(message);
}
DBusHandlerResult menu_trampoline(DBusConnection*, DBusMessage* message, void* tray) {
  return static_cast<SniLoop::Tray*>(tray)->on_menu(message);
}

}  // namespace

void SniLoop::Tray::serve() {
  set_thread_name("lidwarden-tray");
  const std::optional<std::string> address =
      address_ ? address_ : session_bus_address(real_env("DBUS_SESSION_BUS_ADDRESS"), real_env("XDG_RUNTIME_DIR"));
  if (!address) {
    say_headless("No session bus found (DBUS_SESSION_BUS_ADDRESS is not set)");
    return;
  }
  Connection connection = open_bus(*address);
  if (!connection) {
    say_headless("The session bus at " + sni::bus_text(*address) + " does not answer");
    return;
  }
  connection_ = connection.get();
  if (set_up(connection.get())) wait_loop(connection.get());
  // The bus went away under us (the session is ending): nothing shows the icon any more.
  if (!stop_) presence_ = Presence::headless;
  connection_ = nullptr;
}

LW_GCC12_STRING_WARNINGS_OFF
bool SniLoop::Tray::set_up(DBusConnection* connection) {
  const std::string name = bus_name();
  const Message owned = bus_call(connection, "RequestName", name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE);
  dbus_uint32_t answer = 0;
  if (!owned || !dbus_message_get_args(owned.get(), nullptr, DBUS_TYPE_UINT32, &answer, DBUS_TYPE_INVALID) ||
      answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    say_headless("The session bus did not give Lidwarden the name " + name);
    return false;
  }
  DBusObjectPathVTable item{};
  item.message_function = item_trampoline;
  DBusObjectPathVTable menu{};
  menu.message_function = menu_trampoline;
  if (!dbus_connection_register_object_path(connection, kItemPath, &item, this) ||
      !dbus_connection_register_object_path(connection, kMenuPath, &menu, this) ||
      !dbus_connection_add_filter(
          connection, [](DBusConnection*, DBusMessage* m, void* self) { return static_cast<Tray*>(self)->on_filter(m); },
          this, nullptr)) {
    return false;
  }
  // Heard before asking whether the watcher is there, so one that starts in between is not missed.
  const std::string rule = std::string("type='signal',sender='") + kBus + "',interface='" + kBus +
                           "',member='NameOwnerChanged',arg0='" + kWatcher + "'";
  (void)bus_call(connection, "AddMatch", rule.c_str());
  const Message has = bus_call(connection, "NameHasOwner", kWatcher);
  dbus_bool_t there = FALSE;
  if (has && dbus_message_get_args(has.get(), nullptr, DBUS_TYPE_BOOLEAN, &there, DBUS_TYPE_INVALID) && there) {
    register_item();
  } else {
    say_headless("No system tray found on this desktop (no StatusNotifierWatcher on the session bus)");
  }
  return true;
}
LW_GCC12_STRING_WARNINGS_ON

// Not waited for: the watcher may well call the item back before it answers.
void SniLoop::Tray::register_item() {
  Message message(dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem"));
  if (!message) return;
  const std::string name = bus_name();
  DBusMessageIter it;
  dbus_message_iter_init_append(message.get(), &it);
  sni::put_string(&it, name.c_str());
  dbus_connection_send(connection_, message.get(), &register_serial_);
}

DBusHandlerResult SniLoop::Tray::on_filter(DBusMessage* message) {
  const int type = dbus_message_get_type(message);
  if (register_serial_ != 0 && dbus_message_get_reply_serial(message) == register_serial_ &&
      (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR)) {
    register_serial_ = 0;
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      presence_ = Presence::shown;
    } else {
      say_headless("The system tray on this desktop did not take Lidwarden's icon");
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (dbus_message_is_signal(message, kBus, "NameOwnerChanged")) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    // A desktop whose tray (re)starts after us gets the item again.
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                              DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
        std::string_view(name) == kWatcher && *new_owner != '\0') {
      register_item();
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void SniLoop::Tray::send(Message message) {
  if (message) dbus_connection_send(connection_, message.get(), nullptr);
}

// Signals for what the UI thread changed; built under the lock, sent after it.
void SniLoop::Tray::emit_pending() {
  std::vector<Message> out;
  {
    const std::lock_guard lock(mutex_);
    if (icon_changed_) out.emplace_back(dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon"));
    if (tooltip_changed_) out.emplace_back(dbus_message_new_signal(kItemPath, kItemInterface, "NewToolTip"));
    if (layout_changed_) {
      Message signal(dbus_message_new_signal(kMenuPath, kMenuInterface, "LayoutUpdated"));
      if (signal) {
        DBusMessageIter it;
        dbus_message_iter_init_append(signal.get(), &it);
        sni::put_uint(&it, menu_.revision());
        sni::put_int(&it, 0);
      }
      out.push_back(std::move(signal));
    }
    if (!entries_changed_.empty()) {
      Message signal(dbus_message_new_signal(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated"));
      if (signal) {
        DBusMessageIter it;
        dbus_message_iter_init_append(signal.get(), &it);
        sni::put_container(&it, DBUS_TYPE_ARRAY, "(ia{sv})", [&](DBusMessageIter* items) {
          for (std::int32_t id : entries_changed_) menu_.append_item(items, id, {"label", "toggle-state"});
        });
        sni::put_container(&it, DBUS_TYPE_ARRAY, "(ias)", [](DBusMessageIter*) {});
      }
      out.push_back(std::move(signal));
    }
    icon_changed_ = tooltip_changed_ = layout_changed_ = false;
    entries_changed_.clear();
  }
  for (Message& signal : out) send(std::move(signal));
}

dbus_bool_t SniLoop::Tray::add_watch(DBusWatch* watch, void* self) {
  static_cast<Tray*>(self)->watches_.push_back(watch);
  return TRUE;
}

void SniLoop::Tray::remove_watch(DBusWatch* watch, void* self) { std::erase(static_cast<Tray*>(self)->watches_, watch); }

// Sleeps in poll() on the bus socket and the wake-up counter: an idle tray costs no
// wake-ups at all, and a change from the UI thread goes out at once.
void SniLoop::Tray::wait_loop(DBusConnection* connection) {
  dbus_connection_set_watch_functions(connection, add_watch, remove_watch, nullptr, this, nullptr);
  std::vector<pollfd> fds;
  std::vector<DBusWatch*> polled;
  while (!stop_) {
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    if (!dbus_connection_get_is_connected(connection)) break;
    emit_pending();
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    polled.clear();
    for (DBusWatch* watch : watches_) {
      if (!dbus_watch_get_enabled(watch)) continue;
      const unsigned flags = dbus_watch_get_flags(watch);
      short events = 0;
      if (flags & DBUS_WATCH_READABLE) events |= POLLIN;
      if (flags & DBUS_WATCH_WRITABLE) events |= POLLOUT;
      fds.push_back(pollfd{dbus_watch_get_unix_fd(watch), events, 0});
      polled.push_back(watch);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const short got = fds[i + 1].revents;
      // Handling one watch may have removed another.
      if (got == 0 || std::find(watches_.begin(), watches_.end(), polled[i]) == watches_.end()) continue;
      unsigned flags = 0;
      if (got & POLLIN) flags |= DBUS_WATCH_READABLE;
      if (got & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
      if (got & POLLHUP) flags |= DBUS_WATCH_HANGUP;
      if (got & POLLERR) flags |= DBUS_WATCH_ERROR;
      dbus_watch_handle(polled[i], flags);
    }
  }
  dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
  watches_.clear();
}

}  // namespace lw::os
