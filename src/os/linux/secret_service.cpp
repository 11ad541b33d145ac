#include "os/linux/secret_service.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/encoding.h"
#include "os/crypto.h"
#include "os/linux/loaded_library.h"

namespace lw::os::linux_secret {
namespace {

// The few GLib and libsecret types we touch, declared from their documented layouts so
// that no GLib header is needed.
struct GError {
  std::uint32_t domain;
  int code;
  char* message;
};
struct GList {
  void* data;
  GList* next;
  GList* prev;
};
struct SchemaAttribute {
  const char* name;
  int type;  // SECRET_SCHEMA_ATTRIBUTE_STRING is 0
};
struct Schema {
  const char* name;
  int flags;
  SchemaAttribute attributes[32];
  int reserved;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  void* reserved7;
};

constexpr int kBusTypeSession = 2;      // G_BUS_TYPE_SESSION
constexpr int kSearchAll = 1 << 1;      // SECRET_SEARCH_ALL, locked items included
constexpr char kDefaultCollection[] = "default";
constexpr char kPurposeName[] = "purpose";
constexpr char kPurposeValue[] = "phone-keys";
constexpr char kLabel[] = "Lidwarden phone keys";

const Schema kSchema = {"org.lidwarden.PhoneKeys", 0, {{kPurposeName, 0}, {nullptr, 0}}, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

using BusGet = void* (*)(int bus_type, void* cancellable, GError** error);
using SetExitOnClose = void (*)(void* connection, int exit_on_close);
using IsClosed = int (*)(void* connection);
using ServiceDisconnect = void (*)();
using ObjectUnref = void (*)(void* object);
using ErrorFree = void (*)(GError* error);
using ListFreeFull = void (*)(GList* list, void (*free_item)(void*));
using Lookup = char* (*)(const Schema* schema, void* cancellable, GError** error, ...);
using Store = int (*)(const Schema* schema, const char* collection, const char* label, const char* password,
                      void* cancellable, GError** error, ...);
using Search = GList* (*)(const Schema* schema, int flags, void* cancellable, GError** error, ...);
using PasswordFree = void (*)(char* password);

struct Library {
  BusGet bus_get = nullptr;
  SetExitOnClose set_exit_on_close = nullptr;
  IsClosed is_closed = nullptr;
  ServiceDisconnect service_disconnect = nullptr;
  ObjectUnref object_unref = nullptr;
  ErrorFree error_free = nullptr;
  ListFreeFull list_free_full = nullptr;
  Lookup lookup = nullptr;
  Store store = nullptr;
  Search search = nullptr;
  PasswordFree password_free = nullptr;
  bool complete() const {
    return bus_get && set_exit_on_close && is_closed && service_disconnect && object_unref && error_free &&
           list_free_full && lookup && store && search && password_free;
  }
};

// Loaded once and never unloaded: GLib cannot be unloaded safely. Symbols of GLib and GIO
// are found through libsecret's handle, which searches the libraries it depends on.
const Library* library() {
  static const Library loaded = [] {
    Library lib;
    const linux_dl::LoadedLibrary secret("libsecret-1.so.0");
    if (!secret.loaded()) return lib;
    lib.bus_get = secret.symbol<BusGet>("g_bus_get_sync");
    lib.set_exit_on_close = secret.symbol<SetExitOnClose>("g_dbus_connection_set_exit_on_close");
    lib.is_closed = secret.symbol<IsClosed>("g_dbus_connection_is_closed");
    lib.service_disconnect = secret.symbol<ServiceDisconnect>("secret_service_disconnect");
    lib.object_unref = secret.symbol<ObjectUnref>("g_object_unref");
    lib.error_free = secret.symbol<ErrorFree>("g_error_free");
    lib.list_free_full = secret.symbol<ListFreeFull>("g_list_free_full");
    lib.lookup = secret.symbol<Lookup>("secret_password_lookup_sync");
    lib.store = secret.symbol<Store>("secret_password_store_sync");
    lib.search = secret.symbol<Search>("secret_password_search_sync");
    lib.password_free = secret.symbol<PasswordFree>("secret_password_free");
    return lib;
  }();
  return loaded.complete() ? &loaded : nullptr;
}

// Without a session bus address or the usual socket, GLib would try to start a bus of its
// own; nothing is loaded then.
bool session_bus_offered() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr) return *address != '\0';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// libsecret uses GLib's shared session connection, which by default ends the whole
// process when the bus goes away. The program outlives its session bus (it restarts,
// the desktop logs out while a shutdown is held), so that is switched off, and the
// connection is held so that GLib does not make a fresh one with the default again.
// GLib keeps handing out that connection once it has closed: the keyring is then out of
// reach until the program starts again, and new secrets go to the key file meanwhile.
bool hold_session_connection(const Library& lib) {
  static void* held = nullptr;
  GError* error = nullptr;
  void* connection = lib.bus_get(kBusTypeSession, nullptr, &error);
  if (error != nullptr) lib.error_free(error);
  if (connection == nullptr) return false;
  lib.set_exit_on_close(connection, 0);
  if (held == connection) {
    lib.object_unref(connection);
  } else {
    if (held != nullptr) lib.object_unref(held);
    held = connection;
  }
  return !lib.is_closed(connection);
}

// After a failed call libsecret's cached service (and its session with the keyring
// daemon) is let go, so that a keyring daemon started again is reached afresh next time.
void forget_service(const Library& lib, GError* error) {
  if (error == nullptr) return;
  lib.error_free(error);
  lib.service_disconnect();
}

std::optional<std::string> decode_key(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto key = base64url_decode(text);
  if (!key || key->size() != kWrappingKeySize) return std::nullopt;
  return key;
}

// True when the service holds an entry of ours, readable or not; nothing when it cannot
// tell.
std::optional<bool> holds_entry(const Library& lib) {
  GError* error = nullptr;
  GList* items = lib.search(&kSchema, kSearchAll, nullptr, &error, kPurposeName, kPurposeValue, nullptr);
  if (error != nullptr) {
    forget_service(lib, error);
    if (items != nullptr) lib.list_free_full(items, lib.object_unref);
    return std::nullopt;
  }
  const bool found = items != nullptr;
  if (items != nullptr) lib.list_free_full(items, lib.object_unref);
  return found;
}

}  // namespace

std::optional<std::string> wrapping_key(bool create) noexcept {
  try {
    if (!session_bus_offered()) return std::nullopt;
    const Library* lib = library();
    if (lib == nullptr) return std::nullopt;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (!hold_session_connection(*lib)) return std::nullopt;

    GError* error = nullptr;
    char* text = nullptr;
    // A keyring daemon that was started again no longer knows the session libsecret
    // opened with the one before: the first call fails, a second one on a fresh session
    // works.
    for (int attempt = 0; attempt < 2; ++attempt) {
      text = lib->lookup(&kSchema, nullptr, &error, kPurposeName, kPurposeValue, nullptr);
      if (error == nullptr) break;
      forget_service(*lib, error);
      error = nullptr;
      if (text != nullptr) lib->password_free(text);
      text = nullptr;
      if (attempt == 1) return std::nullopt;
    }
    if (text != nullptr) {
      auto key = decode_key(text);
      lib->password_free(text);
      return key;
    }
    if (!create) return std::nullopt;
    // Nothing came back: either there is no entry, or there is one the keyring would not
    // unlock. Only the first may be answered with a new key.
    if (holds_entry(*lib) != std::optional<bool>(false)) return std::nullopt;
    auto key = random_bytes(kWrappingKeySize);
    if (!key) return std::nullopt;
    const std::string encoded = base64url_encode(*key);
    const int stored = lib->store(&kSchema, kDefaultCollection, kLabel, encoded.c_str(), nullptr, &error,
                                  kPurposeName, kPurposeValue, nullptr);
    forget_service(*lib, error);
    if (!stored) return std::nullopt;
    return key;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os::linux_secret
