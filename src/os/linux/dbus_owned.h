// What every libdbus user here needs: owned messages and private connections, errors
// freed on every path, thread support switched on once, and texts libdbus accepts.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"

namespace lw::os::dbus_owned {

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection belongs to us alone: it is closed before it is released.
struct ConnectionClose {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;

class Error {
 public:
  Error() { dbus_error_init(&error_); }
  ~Error() { dbus_error_free(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &error_; }
  bool is(const char* name) const { return dbus_error_has_name(&error_, name); }
  // What the other side said, for people.
  std::string text() const {
    if (!dbus_error_is_set(&error_)) return "unknown error";
    if (error_.message != nullptr && *error_.message != '\0') return error_.message;
    return error_.name;
  }

 private:
  DBusError error_;
};

inline void init_threads_once() {
  static const bool ready = dbus_threads_init_default();
  (void)ready;
}

// libdbus ends the process when handed a string that is not UTF-8, and a NUL would cut
// the text short: every text that comes from elsewhere is made valid first.
inline std::string bus_text(std::string_view text) {
  std::string out = utf8_encode(utf8_decode(text));
  std::erase(out, '\0');
  return out;
}

}  // namespace lw::os::dbus_owned
