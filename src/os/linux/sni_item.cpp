// /StatusNotifierItem: the icon itself (org.kde.StatusNotifierItem), its properties and
// introspection data. Runs on the tray thread; the picture and tooltip the UI thread set
// are read under its lock.
#include <string_view>

#include "os/linux/sni_server.h"

namespace lw::os {
namespace {

// The tray's bus helpers and names.
using namespace sni;

// Hosts ask for the overlay and attention pictures and the theme path too, which an item
// without them answers empty rather than with an error.
constexpr const char* kItemProperties[] = {"Category",          "Id",
                                           "Title",             "Status",
                                           "IconName",          "IconPixmap",
                                           "ToolTip",           "Menu",
                                           "ItemIsMenu",        "IconThemePath",
                                           "OverlayIconName",   "OverlayIconPixmap",
                                           "AttentionIconName", "AttentionIconPixmap"};

// The text stops at the closing interface tag on purpose: introspection() appends kPropertiesXml,
// whose end closes the node element. The types given here have to match the variant signatures
// append_item_property writes, and a property added here also needs its place in kItemProperties
// and a branch there.
constexpr const char* kItemXml =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">"
    "<node><interface name=\"org.kde.StatusNotifierItem\">"
    "<property name=\"Category\" type=\"s\" access=\"read\"/><property name=\"Id\" type=\"s\" access=\"read\"/>"
    "<property name=\"Title\" type=\"s\" access=\"read\"/><property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
    "<property name=\"Menu\" type=\"o\" access=\"read\"/><property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
    "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
    "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<method name=\"Activate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"Scroll\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
    "<signal name=\"NewIcon\"/><signal name=\"NewToolTip\"/></interface>";

}  // namespace

// Appends one variant holding the named property's value and returns true, or appends nothing and
// returns false. properties_reply calls it for Get and, name by name, for GetAll. GetAll has
// already written the entry's key and ignores the result, so each name in kItemProperties needs a
// branch here, or its entry would have a key without a value.
bool SniLoop::Tray::append_item_property(DBusMessageIter* it, const std::string& name) {
  const auto text = [&](const char* value) {
    sni::put_container(it, DBUS_TYPE_VARIANT, "s", [&](DBusMessageIter* v) { sni::put_string(v, value); });
  };
  // Reads argb_, so it has to run with mutex_ held. Without a picture it leaves the array empty
  // instead of announcing a 32 by 32 image that has no bytes.
  const auto pixmaps = [&](DBusMessageIter* list) {
    sni::put_container(list, DBUS_TYPE_ARRAY, "(iiay)", [&](DBusMessageIter* array) {
      if (argb_.empty()) return;
      sni::put_container(array, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* pixmap) {
        // Width, then height. At four bytes a pixel, 32 by 32 takes 4096 bytes, which is the size
        // argb_ has to have whenever it is not empty.
        sni::put_int(pixmap, 32);
        sni::put_int(pixmap, 32);
        sni::put_container(pixmap, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* bytes) {
          // libdbus takes the address of a pointer to the block, hence the local variable. The
          // length counts elements, which are single bytes here.
          const std::uint8_t* data = argb_.data();
          dbus_message_iter_append_fixed_array(bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(argb_.size()));
        });
      });
    });
  };
  if (name == "Category") {
    text("ApplicationStatus");
  } else if (name == "Id") {
    text("lidwarden");
  } else if (name == "Title") {
    text("Lidwarden");
  } else if (name == "Status") {
    text("Active");
  } else if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
             name == "AttentionIconName") {
    text("");  // the picture comes as pixels
  } else if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    // An absent picture is still an array of the declared type, with no elements. The element
    // signature has to be given even when nothing follows.
    sni::put_container(it, DBUS_TYPE_VARIANT, "a(iiay)", [](DBusMessageIter* v) {
      sni::put_container(v, DBUS_TYPE_ARRAY, "(iiay)", [](DBusMessageIter*) {});
    });
  } else if (name == "IconPixmap") {
    // Held until the variant is closed, because the bytes are copied out of argb_ while the
    // containers are being filled. The constant answers above need no lock.
    const std::lock_guard lock(mutex_);
    sni::put_container(it, DBUS_TYPE_VARIANT, "a(iiay)", pixmaps);
  } else if (name == "ToolTip") {
    const std::lock_guard lock(mutex_);
    // The four fields are icon name, icon pixels, title and description. The tooltip goes in as
    // the title, and the others stay empty but present, since the struct's signature fixes their
    // number and order.
    sni::put_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", [&](DBusMessageIter* v) {
      sni::put_container(v, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* tip) {
        sni::put_string(tip, "");
        sni::put_container(tip, DBUS_TYPE_ARRAY, "(iiay)", [](DBusMessageIter*) {});
        sni::put_string(tip, tooltip_.c_str());
        sni::put_string(tip, "");
      });
    });
  } else if (name == "Menu") {
    // Has to be the path set_up registers the menu object under, kMenuPath.
    sni::put_container(it, DBUS_TYPE_VARIANT, "o", [](DBusMessageIter* v) { sni::put_path(v, "/MenuBar"); });
  } else if (name == "ItemIsMenu") {
    // False tells the host that the item is more than a menu, so a plain click arrives as
    // Activate.
    sni::put_container(it, DBUS_TYPE_VARIANT, "b", [](DBusMessageIter* v) { sni::put_bool(v, false); });
  } else {
    // Nothing has been written to the iterator yet. For Get, properties_reply turns this into an
    // UnknownProperty error.
    return false;
  }
  return true;
}

// Called through item_trampoline while wait_loop dispatches. Each recognised call fills in one
// reply, which is sent at the end; what is not recognised goes back to libdbus, which answers a
// method call nobody handled with an error.
DBusHandlerResult SniLoop::Tray::on_item(DBusMessage* call) {
  if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  Message reply;
  if (dbus_message_is_method_call(call, kItemInterface, "Activate")) {
    // The click is handed over to loop_ and the host gets its empty reply without waiting for a
    // result. The two coordinates it sends are not read.
    loop_.post_tray_click();
    reply = empty_reply(call);
  } else if (dbus_message_is_method_call(call, kItemInterface, "SecondaryActivate") ||
             dbus_message_is_method_call(call, kItemInterface, "ContextMenu") ||
             dbus_message_is_method_call(call, kItemInterface, "Scroll")) {
    // The host shows the menu itself; the other gestures mean nothing here.
    reply = empty_reply(call);
  } else if (dbus_message_has_interface(call, kProperties)) {
    // Matches on the interface alone, so Set comes this way too and is refused as read-only inside
    // properties_reply.
    reply = properties_reply(call, kItemInterface, kItemProperties,
                             [this](DBusMessageIter* it, const char* name) { return append_item_property(it, name); });
  } else if (dbus_message_is_method_call(call, kIntrospectable, "Introspect")) {
    reply = introspection(call, kItemXml);
  } else {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  // The reply is empty if libdbus could not allocate it; send() then does nothing, and the call
  // still counts as handled.
  send(std::move(reply));
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace lw::os
