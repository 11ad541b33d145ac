// /MenuBar: the tray menu (com.canonical.dbusmenu), answered from the layout the UI thread
// installed, read under its lock. Runs on the tray thread.
#include <string_view>

#include "os/linux/sni_server.h"

namespace lw::os {
namespace {

// The tray's bus helpers and names.
using namespace sni;

constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status", "IconThemePath"};

constexpr const char* kMenuXml =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">"
    "<node><interface name=\"com.canonical.dbusmenu\">"
    "<property name=\"Version\" type=\"u\" access=\"read\"/>"
    "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
    "<property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
    "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
    "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/>"
    "<arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
    "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
    "<arg type=\"a(ia{sv})\" direction=\"out\"/></method>"
    "<method name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"out\"/></method>"
    "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
    "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/></method>"
    "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method>"
    "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/>"
    "<arg type=\"ai\" direction=\"out\"/></method>"
    "<signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>"
    "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\"/><arg type=\"a(ias)\"/></signal>"
    "</interface>";


// One dbusmenu event: false when there is no entry `id`; a click on an action or a check
// item is handed to the UI thread as that entry's MenuItem id.
struct MenuEvent {
  std::int32_t id = 0;
  const char* name = "";
};

bool read_event(DBusMessageIter* it, MenuEvent& event) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
  dbus_int32_t id = 0;
  dbus_message_iter_get_basic(it, &id);
  event.id = id;
  if (!dbus_message_iter_next(it) || dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return false;
  dbus_message_iter_get_basic(it, &event.name);
  return true;  // the data and the time are not used
}

}  // namespace

bool SniLoop::Tray::append_menu_property(DBusMessageIter* it, const std::string& name) {
  if (name == "Version") {
    sni::put_container(it, DBUS_TYPE_VARIANT, "u", [](DBusMessageIter* v) { sni::put_uint(v, 3); });
  } else if (name == "TextDirection" || name == "Status") {
    const char* value = name == "Status" ? "normal" : "ltr";
    sni::put_container(it, DBUS_TYPE_VARIANT, "s", [&](DBusMessageIter* v) { sni::put_string(v, value); });
  } else if (name == "IconThemePath") {
    sni::put_container(it, DBUS_TYPE_VARIANT, "as", [](DBusMessageIter* v) {
      sni::put_container(v, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter*) {});
    });
  } else {
    return false;
  }
  return true;
}

DBusHandlerResult SniLoop::Tray::on_menu(DBusMessage* call) {
  if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const auto is = [call](const char* method) { return dbus_message_is_method_call(call, kMenuInterface, method); };
  // Runs one event; false when the entry is unknown.
  const auto handle_event = [this](const MenuEvent& event) {
    std::optional<std::string> chosen;
    {
      const std::lock_guard lock(mutex_);
      if (!menu_.contains(event.id)) return false;
      if (std::string_view(event.name) == "clicked") chosen = menu_.clicked(event.id);
    }
    if (chosen) loop_.post_menu_item(std::move(*chosen));
    return true;
  };
  Message reply;
  DBusMessageIter in;
  DBusMessageIter out;
  if (is("GetLayout")) {
    dbus_int32_t parent = 0;
    dbus_int32_t depth = 0;
    char** strings = nullptr;
    int count = 0;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INT32, &depth, DBUS_TYPE_ARRAY,
                               DBUS_TYPE_STRING, &strings, &count, DBUS_TYPE_INVALID)) {
      reply = sni::error_reply(call, kInvalidArgs, "GetLayout takes (iias)");
    } else {
      const sni::Names names = names_of(strings, count);
      const std::lock_guard lock(mutex_);
      if (!menu_.contains(parent)) {
        reply = sni::error_reply(call, kInvalidArgs, "no menu entry " + std::to_string(parent));
      } else if ((reply = empty_reply(call))) {
        dbus_message_iter_init_append(reply.get(), &out);
        sni::put_uint(&out, menu_.revision());
        menu_.append_layout(&out, parent, depth, names);
      }
    }
  } else if (is("GetGroupProperties")) {
    dbus_int32_t* ids = nullptr;
    int id_count = 0;
    char** strings = nullptr;
    int count = 0;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32, &ids, &id_count, DBUS_TYPE_ARRAY,
                               DBUS_TYPE_STRING, &strings, &count, DBUS_TYPE_INVALID)) {
      reply = sni::error_reply(call, kInvalidArgs, "GetGroupProperties takes (aias)");
    } else if (const sni::Names names = names_of(strings, count); (reply = empty_reply(call))) {
      dbus_message_iter_init_append(reply.get(), &out);
      const std::lock_guard lock(mutex_);
      sni::put_container(&out, DBUS_TYPE_ARRAY, "(ia{sv})", [&](DBusMessageIter* items) {
        for (int i = 0; i < id_count; ++i) {
          if (menu_.contains(ids[i])) menu_.append_item(items, ids[i], names);
        }
      });
    }
  } else if (is("GetProperty")) {
    dbus_int32_t id = 0;
    const char* name = nullptr;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      reply = sni::error_reply(call, kInvalidArgs, "GetProperty takes (is)");
    } else if ((reply = empty_reply(call))) {
      dbus_message_iter_init_append(reply.get(), &out);
      const std::lock_guard lock(mutex_);
      if (!menu_.append_property(&out, id, name)) reply = sni::error_reply(call, kInvalidArgs, "no such property");
    }
  } else if (is("Event")) {
    MenuEvent event;
    if (!dbus_message_has_signature(call, "isvu") || !dbus_message_iter_init(call, &in) || !read_event(&in, event)) {
      reply = sni::error_reply(call, kInvalidArgs, "Event takes (isvu)");
    } else if (!handle_event(event)) {
      reply = sni::error_reply(call, kInvalidArgs, "no menu entry " + std::to_string(event.id));
    } else {
      reply = empty_reply(call);
    }
  } else if (is("EventGroup")) {
    if (!dbus_message_has_signature(call, "a(isvu)") || !dbus_message_iter_init(call, &in)) {
      reply = sni::error_reply(call, kInvalidArgs, "EventGroup takes (a(isvu))");
    } else if ((reply = empty_reply(call))) {
      DBusMessageIter events;
      dbus_message_iter_recurse(&in, &events);
      dbus_message_iter_init_append(reply.get(), &out);
      sni::put_container(&out, DBUS_TYPE_ARRAY, "i", [&](DBusMessageIter* unknown) {
        for (; dbus_message_iter_get_arg_type(&events) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&events)) {
          DBusMessageIter fields;
          dbus_message_iter_recurse(&events, &fields);
          MenuEvent event;
          if (read_event(&fields, event) && !handle_event(event)) sni::put_int(unknown, event.id);
        }
      });
    }
  } else if (is("AboutToShow")) {
    // The menu is always up to date: nothing to refresh before it opens.
    if ((reply = empty_reply(call))) {
      dbus_message_iter_init_append(reply.get(), &out);
      sni::put_bool(&out, false);
    }
  } else if (is("AboutToShowGroup")) {
    dbus_int32_t* ids = nullptr;
    int id_count = 0;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32, &ids, &id_count, DBUS_TYPE_INVALID)) {
      reply = sni::error_reply(call, kInvalidArgs, "AboutToShowGroup takes (ai)");
    } else if ((reply = empty_reply(call))) {
      dbus_message_iter_init_append(reply.get(), &out);
      const std::lock_guard lock(mutex_);
      sni::put_container(&out, DBUS_TYPE_ARRAY, "i", [](DBusMessageIter*) {});
      sni::put_container(&out, DBUS_TYPE_ARRAY, "i", [&](DBusMessageIter* unknown) {
        for (int i = 0; i < id_count; ++i) {
          if (!menu_.contains(ids[i])) sni::put_int(unknown, ids[i]);
        }
      });
    }
  } else if (dbus_message_has_interface(call, kProperties)) {
    reply = properties_reply(call, kMenuInterface, kMenuProperties,
                             [this](DBusMessageIter* it, const char* name) { return append_menu_property(it, name); });
  } else if (dbus_message_is_method_call(call, kIntrospectable, "Introspect")) {
    reply = introspection(call, kMenuXml);
  } else {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  send(std::move(reply));
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace lw::os
