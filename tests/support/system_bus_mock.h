// A system bus of the test's own with the real services' stand-ins on it: Debian's
// dbus-daemon, and python3-dbusmock's templates for logind, UPower and power-profiles-daemon.
// A peer connection lets a test look at the services the way another program would.
#pragma once

#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "os/os.h"
#include "support/programs.h"

namespace lw::test {

// A python3 that has dbusmock, checked once: the one on PATH may be another build than
// the system's, which is where Debian's package goes.
inline std::optional<std::filesystem::path> dbusmock_python() {
  static const std::optional<std::filesystem::path> found = [] {
    std::vector<std::filesystem::path> candidates;
    if (const auto on_path = find_on_path("python3")) candidates.push_back(*on_path);
    candidates.emplace_back("/usr/bin/python3");
    for (const auto& python : candidates) {
      if (!std::filesystem::exists(python)) continue;
      os::Launch launch;
      launch.program = python;
      launch.args = {"-c", "import dbusmock"};
      launch.capture_output = true;
      launch.capture_errors = true;
      auto child = os::start_child(launch);
      if (child && child->wait(std::chrono::seconds(30)) == 0) return std::optional(python);
    }
    return std::optional<std::filesystem::path>();
  }();
  return found;
}

inline std::string bus_address_value(const std::string& value) {
  char* text = dbus_address_escape_value(value.c_str());
  std::string out = text != nullptr ? text : "";
  dbus_free(text);
  return out;
}

// A dbus-daemon listening on `socket` that lets everyone own and call anything and starts
// no services; stopped when the object goes. `type` is "system" or "session".
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& socket, const std::string& type = "system") : type_(type) {
    const auto config = socket.parent_path() / (socket.filename().string() + ".conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>" << type << "</type><listen>unix:path="
                          << bus_address_value(socket.string())
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
    // The folder is the test's own temporary one: its name holds no quote. The daemon ends
    // with the test even when the test crashes (and so do the mocks, which leave with
    // their bus), so nothing is left holding the test's output open.
    const std::string command =
        std::string("exec ") + (find_on_path("setpriv") ? "setpriv --pdeathsig KILL " : "") + "dbus-daemon --nofork --print-address=1 --print-pid=1 --config-file='" + config.string() + "' 2>/dev/null";
    pipe_ = ::popen(command.c_str(), "r");
    if (pipe_ == nullptr) return;
    // The daemon prints its address once it listens, then its process id.
    char line[512];
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, pipe_) != nullptr; ++i) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("unix:", 0) == 0) {
        address_ = text;
      } else {
        pid_ = static_cast<pid_t>(std::atol(text.c_str()));
      }
    }
  }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Ends the daemon at once, as a crash would.
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
    if (pipe_ != nullptr) ::pclose(pipe_);
    pipe_ = nullptr;
  }
  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }
  bool is_system() const { return type_ == "system"; }

 private:
  std::string type_;
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  std::string address_;
};

using BusValue = std::variant<bool, std::string, double, std::uint32_t, std::int64_t>;

// One method call a mock answered, its arguments as text (basic types only).
struct MockCall {
  std::string method;
  std::vector<std::string> args;
  bool operator==(const MockCall&) const = default;
};

// A connection of the test's own, for what a peer of the services sees and for the mocks'
// control interface (org.freedesktop.DBus.Mock).
class BusPeer {
 public:
  explicit BusPeer(const std::string& address) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ != nullptr) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      if (!dbus_bus_register(connection_, &error)) close();
    }
    dbus_error_free(&error);
  }
  ~BusPeer() { close(); }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  bool connected() const { return connection_ != nullptr; }

  bool has_owner(const std::string& name) {
    DBusError error;
    dbus_error_init(&error);
    const bool owned = connection_ != nullptr && dbus_bus_name_has_owner(connection_, name.c_str(), &error);
    dbus_error_free(&error);
    return owned;
  }

  // logind's inhibitors as "what|who|why|mode".
  std::vector<std::string> inhibitors() {
    std::vector<std::string> out;
    DBusMessage* reply = call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "ListInhibitors", {});
    if (reply == nullptr) return {"(no answer)"};
    DBusMessageIter it;
    DBusMessageIter items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
      DBusMessageIter field;
      dbus_message_iter_recurse(&items, &field);
      std::string line;
      for (int i = 0; i < 4; ++i, dbus_message_iter_next(&field)) line += (i ? "|" : "") + basic_text(&field);
      out.push_back(line);
    }
    dbus_message_unref(reply);
    return out;
  }

  // The bus's unique names whose connection belongs to process `pid`: what services such
  // as power-profiles-daemon watch to drop a holder's hold when it leaves.
  std::vector<std::string> connections_of(std::uint32_t pid) {
    std::vector<std::string> names;
    DBusMessage* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", {});
    if (reply == nullptr) return {"(no answer)"};
    DBusMessageIter it;
    DBusMessageIter items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING; dbus_message_iter_next(&items)) {
      const std::string name = basic_text(&items);
      if (name.starts_with(":")) names.push_back(name);
    }
    dbus_message_unref(reply);
    std::vector<std::string> out;
    for (const auto& name : names) {
      DBusMessage* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", {name});
      if (owner == nullptr) continue;  // gone meanwhile
      DBusMessageIter value;
      dbus_message_iter_init(owner, &value);
      if (basic_text(&value) == std::to_string(pid)) out.push_back(name);
      dbus_message_unref(owner);
    }
    return out;
  }

  // The calls a mock recorded for the object at `path`, oldest first.
  std::vector<MockCall> mock_calls(const std::string& service, const std::string& path) {
    std::vector<MockCall> out;
    DBusMessage* reply = call(service, path, "org.freedesktop.DBus.Mock", "GetCalls", {});
    if (reply == nullptr) return {{"(no answer)", {}}};
    DBusMessageIter it;
    DBusMessageIter items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
      DBusMessageIter field;
      DBusMessageIter args;
      dbus_message_iter_recurse(&items, &field);
      dbus_message_iter_next(&field);  // the time it came
      MockCall entry{basic_text(&field), {}};
      dbus_message_iter_next(&field);
      dbus_message_iter_recurse(&field, &args);
      for (; dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT; dbus_message_iter_next(&args)) {
        DBusMessageIter value;
        dbus_message_iter_recurse(&args, &value);
        entry.args.push_back(basic_text(&value));
      }
      out.push_back(entry);
    }
    dbus_message_unref(reply);
    return out;
  }

  // A method call with basic arguments (a variant for each BusValue wrapped in one when
  // `as_variant`); true when it was answered without an error.
  bool send(const std::string& service, const std::string& path, const std::string& interface,
            const std::string& method, const std::vector<BusValue>& args, bool last_as_variant = false) {
    DBusMessage* reply = call(service, path, interface, method, args, last_as_variant);
    if (reply != nullptr) dbus_message_unref(reply);
    return reply != nullptr;
  }

  // Has the mock that owns `service` send a signal, through its EmitSignal (arguments as a
  // list of variants).
  bool emit(const std::string& service, const std::string& path, const std::string& interface,
            const std::string& member, const std::string& signature, const std::vector<BusValue>& args) {
    if (connection_ == nullptr) return false;
    DBusMessage* message =
        dbus_message_new_method_call(service.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "EmitSignal");
    DBusMessageIter it;
    DBusMessageIter list;
    dbus_message_iter_init_append(message, &it);
    append(&it, interface);
    append(&it, member);
    append(&it, signature);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "v", &list);
    for (const BusValue& arg : args) {
      DBusMessageIter variant;
      dbus_message_iter_open_container(&list, DBUS_TYPE_VARIANT, signature_of(arg), &variant);
      append(&variant, arg);
      dbus_message_iter_close_container(&list, &variant);
    }
    dbus_message_iter_close_container(&it, &list);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, message, 5000, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    if (reply != nullptr) dbus_message_unref(reply);
    return reply != nullptr;
  }

  // A signal sent by this peer itself (which owns none of the services' names).
  void signal(const std::string& path, const std::string& interface, const std::string& member, bool value) {
    DBusMessage* message = dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str());
    const dbus_bool_t raw = value;
    dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &raw, DBUS_TYPE_INVALID);
    dbus_connection_send(connection_, message, nullptr);
    dbus_connection_flush(connection_);
    dbus_message_unref(message);
  }

 private:
  static std::string basic_text(DBusMessageIter* it) {
    switch (dbus_message_iter_get_arg_type(it)) {
      case DBUS_TYPE_STRING:
      case DBUS_TYPE_OBJECT_PATH: {
        const char* text = nullptr;
        dbus_message_iter_get_basic(it, &text);
        return text;
      }
      case DBUS_TYPE_BOOLEAN: {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(it, &value);
        return value ? "true" : "false";
      }
      case DBUS_TYPE_UINT32: {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(it, &value);
        return std::to_string(value);
      }
      default:
        return std::string("(type ") + static_cast<char>(dbus_message_iter_get_arg_type(it)) + ")";
    }
  }

  static void append(DBusMessageIter* it, const BusValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
      const dbus_bool_t raw = *b;
      dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &raw);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      const char* raw = s->c_str();
      dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &raw);
    } else if (const auto* d = std::get_if<double>(&value)) {
      dbus_message_iter_append_basic(it, DBUS_TYPE_DOUBLE, d);
    } else if (const auto* u = std::get_if<std::uint32_t>(&value)) {
      const dbus_uint32_t raw = *u;
      dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &raw);
    } else {
      const dbus_int64_t raw = std::get<std::int64_t>(value);
      dbus_message_iter_append_basic(it, DBUS_TYPE_INT64, &raw);
    }
  }

  static const char* signature_of(const BusValue& value) {
    static const char* const kSignatures[] = {"b", "s", "d", "u", "x"};
    return kSignatures[value.index()];
  }

  DBusMessage* call(const std::string& service, const std::string& path, const std::string& interface,
                    const std::string& method, const std::vector<BusValue>& args, bool last_as_variant = false) {
    if (connection_ == nullptr) return nullptr;
    DBusMessage* message =
        dbus_message_new_method_call(service.c_str(), path.c_str(), interface.c_str(), method.c_str());
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (last_as_variant && i + 1 == args.size()) {
        DBusMessageIter variant;
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, signature_of(args[i]), &variant);
        append(&variant, args[i]);
        dbus_message_iter_close_container(&it, &variant);
      } else {
        append(&it, args[i]);
      }
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, message, 5000, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
  }

  void close() {
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }

  DBusConnection* connection_ = nullptr;
};

// One dbusmock service on `bus` (a template, or a bare object when `template_name` is
// empty and `bare` names it), ended when the object goes.
class Mock {
 public:
  Mock(const PrivateBus& bus, const std::filesystem::path& log, const std::string& template_name,
       const std::string& parameters = "{}", const std::vector<std::string>& bare = {}) {
    os::Launch launch;
    launch.program = dbusmock_python().value_or("python3");
    launch.args = {"-m", "dbusmock", bus.is_system() ? "--system" : "--session", "-l", log.string()};
    if (!template_name.empty()) {
      launch.args.insert(launch.args.end(), {"--template", template_name, "-p", parameters});
    }
    launch.args.insert(launch.args.end(), bare.begin(), bare.end());
    launch.env = {{bus.is_system() ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // Read by us, so a mock that outlives a crashed test holds nothing of the test's open.
    launch.capture_output = true;
    launch.capture_errors = true;
    child_ = os::start_child(launch, &error_);
  }

  // Waits until the mock owns `name` on the bus; false when it ended or took too long.
  bool ready(BusPeer& peer, const std::string& name) {
    for (int i = 0; i < 500 && child_; ++i) {
      if (peer.has_owner(name)) return true;
      if (child_->wait(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  std::unique_ptr<os::Child> child_;
};

// A built program (the app, or the companion tool with `args`) on the Linux backend with
// its data under `appdata`, on these buses: a bus that is not given is one that is not
// there, so the program never reaches this machine's own services.
inline os::Launch on_test_buses(const std::string& program, const std::filesystem::path& appdata,
                                const std::optional<std::string>& session_bus,
                                const std::optional<std::string>& system_bus,
                                std::vector<std::string> args = {}) {
  os::Launch launch;
  launch.program = built_program(program);
  launch.args = std::move(args);
  launch.env = {{"APPDATA", appdata.string()},
                {"DBUS_SESSION_BUS_ADDRESS", session_bus},
                {"DBUS_SYSTEM_BUS_ADDRESS", system_bus.value_or("unix:path=/nonexistent/bus")},
                {"LIDWARDEN_MACHINE", std::nullopt}};
  return launch;
}

}  // namespace lw::test
