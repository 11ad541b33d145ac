// Small libdbus helpers shared by the tray's two objects (the status item and its menu):
// owned messages and the appending of the few value shapes they answer with.
#pragma once

#include <dbus/dbus.h>

#include <cstring>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "os/linux/dbus_owned.h"

namespace lw::os::sni {

using dbus_owned::Message;
using dbus_owned::bus_text;

inline void put_string(DBusMessageIter* it, const char* text) {
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
}
inline void put_path(DBusMessageIter* it, const char* path) {
  dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &path);
}
inline void put_int(DBusMessageIter* it, std::int32_t value) {
  const dbus_int32_t raw = value;
  dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &raw);
}
inline void put_uint(DBusMessageIter* it, std::uint32_t value) {
  const dbus_uint32_t raw = value;
  dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &raw);
}
inline void put_bool(DBusMessageIter* it, bool value) {
  const dbus_bool_t raw = value ? TRUE : FALSE;
  dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &raw);
}

// Opens a container (array, struct, variant, dict entry) on `it`, lets `fill` append to
// it, and closes it. `signature` is the element's (arrays) or the content's (variants).
template <typename Fill>
void put_container(DBusMessageIter* it, int type, const char* signature, Fill&& fill) {
  DBusMessageIter inner;
  if (!dbus_message_iter_open_container(it, type, signature, &inner)) return;
  fill(&inner);
  dbus_message_iter_close_container(it, &inner);
}

// One "{sv}" entry of a property map.
template <typename Fill>
void put_entry(DBusMessageIter* map, const char* name, const char* signature, Fill&& fill) {
  put_container(map, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
    put_string(entry, name);
    put_container(entry, DBUS_TYPE_VARIANT, signature, fill);
  });
}

inline Message error_reply(DBusMessage* call, const char* name, const std::string& text) {
  return Message(dbus_message_new_error(call, name, bus_text(text).c_str()));
}

// Where the tray's objects live and the names the bus protocol gives errors and interfaces.
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
inline constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
inline constexpr const char* kReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";

inline constexpr const char* kPropertiesXml =
    "<interface name=\"org.freedesktop.DBus.Properties\">"
    "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"out\"/></method>"
    "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"out\"/></method>"
    "</interface>"
    "<interface name=\"org.freedesktop.DBus.Introspectable\">"
    "<method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method></interface></node>";

// A string array argument copied out, the message's own copy freed.
inline std::vector<std::string> names_of(char** strings, int count) {
  std::vector<std::string> names;
  if (strings == nullptr) return names;
  names.assign(strings, strings + count);
  dbus_free_string_array(strings);
  return names;
}

inline Message introspection(DBusMessage* call, const char* own) {
  Message reply(dbus_message_new_method_return(call));
  if (!reply) return reply;
  const std::string xml = std::string(own) + kPropertiesXml;
  DBusMessageIter it;
  dbus_message_iter_init_append(reply.get(), &it);
  put_string(&it, xml.c_str());
  return reply;
}

inline Message empty_reply(DBusMessage* call) { return Message(dbus_message_new_method_return(call)); }

// Get and GetAll of org.freedesktop.DBus.Properties, for an object whose one interface is
// `interface`, its properties `names`, answered one by one by `append`.
template <std::size_t N, typename Append>
Message properties_reply(DBusMessage* call, const char* interface, const char* const (&names)[N], Append&& append) {
  if (dbus_message_is_method_call(call, kProperties, "Set")) return error_reply(call, kReadOnly, "read-only");
  const char* asked = nullptr;
  const char* property = nullptr;
  const bool get_all = dbus_message_is_method_call(call, kProperties, "GetAll");
  const bool parsed = get_all ? dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &asked, DBUS_TYPE_INVALID)
                              : dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &asked, DBUS_TYPE_STRING,
                                                      &property, DBUS_TYPE_INVALID);
  if (!parsed) return error_reply(call, kInvalidArgs, "unexpected arguments");
  // An empty interface name asks for whatever the object has.
  if (*asked != '\0' && std::strcmp(asked, interface) != 0) {
    return error_reply(call, kUnknownProperty, std::string("no interface ") + asked);
  }
  Message reply(dbus_message_new_method_return(call));
  if (!reply) return reply;
  DBusMessageIter it;
  dbus_message_iter_init_append(reply.get(), &it);
  if (get_all) {
    put_container(&it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* map) {
      for (const char* name : names) {
        put_container(map, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
          put_string(entry, name);
          append(entry, name);
        });
      }
    });
    return reply;
  }
  if (!append(&it, property)) return error_reply(call, kUnknownProperty, std::string("no property ") + property);
  return reply;
}


}  // namespace lw::os::sni
