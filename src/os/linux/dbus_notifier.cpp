#include "os/linux/dbus_notifier.h"

#include "os/linux/dbus_owned.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "common/xml_text.h"
#include "os/os.h"

namespace lw::os {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Lidwarden";
// A service that does not answer in time costs the engine thread this much, never more.
constexpr int kReplyTimeoutMs = 2000;
constexpr std::int32_t kServerDefaultExpiry = -1;

using dbus_owned::Connection;
using dbus_owned::Error;
using dbus_owned::Message;
using dbus_owned::bus_text;
using dbus_owned::init_threads_once;

Message call(DBusConnection* connection, DBusMessage* message) {
  Error error;
  return Message(dbus_connection_send_with_reply_and_block(connection, message, kReplyTimeoutMs, error.get()));
}

// Signals the bus sends us (NameAcquired, the service's NotificationClosed) are never
// read; dropping them keeps a long-lived connection from piling them up.
void drop_incoming(DBusConnection* connection) {
  while (Message message{dbus_connection_pop_message(connection)}) {
  }
}

Connection open_bus(const std::string& address) {
  Error error;
  Connection connection(dbus_connection_open_private(address.c_str(), error.get()));
  if (!connection) return {};
  // A bus that goes away must never end the program.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  // A bus serves a connection only after Hello. It is sent here rather than through
  // dbus_bus_register, whose wait has no bound.
  const Message hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "Hello"));
  if (!hello || !call(connection.get(), hello.get())) return {};
  return connection;
}

Message notify_message(const std::string& title, const std::string& body, const std::filesystem::path& icon) {
  Message message(dbus_message_new_method_call(kService, kObjectPath, kInterface, "Notify"));
  if (!message) return {};
  // A picture only when there is one to show; the path as text, which servers accept.
  std::error_code ec;
  std::string icon_text;
  if (!icon.empty() && std::filesystem::exists(icon, ec)) {
    icon_text = bus_text(icon.string());
    if (icon_text != icon.string()) icon_text.clear();  // a path that is not UTF-8 cannot be named
  }
  const std::string summary = bus_text(title);
  // Servers may read the body as markup: what the text holds is shown, never obeyed.
  const std::string text = xml_escape_content(body);
  const char* app_name = kAppName;
  const dbus_uint32_t replaces_id = 0;
  const char* app_icon = icon_text.c_str();
  const char* summary_text = summary.c_str();
  const char* body_text = text.c_str();
  const dbus_int32_t expire_timeout = kServerDefaultExpiry;

  DBusMessageIter args;
  dbus_message_iter_init_append(message.get(), &args);
  DBusMessageIter actions;
  DBusMessageIter hints;
  const bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces_id) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_icon) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary_text) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body_text) &&
                     dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
                     dbus_message_iter_close_container(&args, &actions) &&
                     dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
                     dbus_message_iter_close_container(&args, &hints) &&
                     dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout);
  if (!built) return {};
  return message;
}

class DbusNotifier : public Notifier {
 public:
  explicit DbusNotifier(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {
    init_threads_once();
  }

  bool show(const std::string&, const std::string& title, const std::string& body,
            const std::filesystem::path& icon) override {
    const std::lock_guard lock(mutex_);
    // A connection that dropped since the last notification (the desktop session's bus
    // restarted) is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connected() && !connect()) return false;
      // A message is built for each attempt: a sent one keeps the serial of its connection.
      const Message message = notify_message(title, body, icon);
      if (!message) return false;
      const Message reply = call(connection_.get(), message.get());
      drop_incoming(connection_.get());
      if (reply) return true;
      if (dbus_connection_get_is_connected(connection_.get())) return false;  // refused or too slow
      connection_.reset();
    }
    return false;
  }

 private:
  bool connected() {
    if (!connection_) return false;
    // Reading what is waiting is how a closed socket is noticed.
    if (dbus_connection_read_write(connection_.get(), 0) && dbus_connection_get_is_connected(connection_.get())) {
      drop_incoming(connection_.get());
      return true;
    }
    connection_.reset();
    return false;
  }

  bool connect() {
    const std::optional<std::string> address =
        bus_address_ ? bus_address_
                     : session_bus_address(real_env("DBUS_SESSION_BUS_ADDRESS"), real_env("XDG_RUNTIME_DIR"));
    if (!address) return false;
    connection_ = open_bus(*address);
    return connection_ != nullptr;
  }

  std::mutex mutex_;
  const std::optional<std::string> bus_address_;
  Connection connection_;
};

}  // namespace

std::optional<std::string> session_bus_address(const std::optional<std::string>& env_address,
                                               const std::optional<std::string>& runtime_dir) {
  if (env_address && !env_address->empty()) return env_address;
  if (!runtime_dir || runtime_dir->empty()) return std::nullopt;
  const std::filesystem::path dir(*runtime_dir);
  std::error_code ec;
  if (!dir.is_absolute() || !std::filesystem::is_socket(dir / "bus", ec)) return std::nullopt;
  char* escaped = dbus_address_escape_value((dir / "bus").c_str());
  if (escaped == nullptr) return std::nullopt;
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

std::unique_ptr<Notifier> make_dbus_notifier(std::optional<std::string> bus_address) {
  return std::make_unique<DbusNotifier>(std::move(bus_address));
}

}  // namespace lw::os
