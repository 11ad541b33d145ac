#include "os/linux/system_bus.h"

#include "os/linux/dbus_owned.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace lw::os::linux_bus {
namespace {

// libdbus's own default for the system bus; Debian's /var/run points at /run.
constexpr const char* kDefaultAddress = "unix:path=/run/dbus/system_bus_socket";

// Who answers what: the bus name and object, the interface, and the service's name for people.
struct Target {
  const char* service;
  const char* path;
  const char* interface;
  const char* label;
};
constexpr Target kLogind{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "logind"};
constexpr Target kProfiles{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
                           "org.freedesktop.UPower.PowerProfiles", "power-profiles-daemon"};
// Releases before 0.20 are only found under the name of their first home.
constexpr Target kOldProfiles{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles",
                              "power-profiles-daemon"};
constexpr Target kUpower{"org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "UPower"};
constexpr Target kDisplayDevice{"org.freedesktop.UPower", "/org/freedesktop/UPower/devices/DisplayDevice",
                                "org.freedesktop.UPower.Device", "UPower"};

using dbus_owned::Connection;
using dbus_owned::Error;
using dbus_owned::Message;
using dbus_owned::bus_text;
using dbus_owned::init_threads_once;

// How one call ended: the reply, or why there is none.
struct Answer {
  Message reply;
  std::string reason;
  bool refused = false;  // the service itself answered with an error
  bool missing = false;  // nobody owns the service's name
};

// What to say when a call fails: `refused` when the service said no, `failed` otherwise.
struct Ask {
  std::string refused;
  std::string failed;
};

std::string type_reason(const char* got, const char* expected) {
  return std::string("the answer had type '") + (got != nullptr ? got : "") + "' where '" + expected +
         "' was expected";
}

// How a value of each C++ type is found in a message: its D-Bus type code and reader.
template <typename T>
struct BusType;
template <>
struct BusType<bool> {
  static constexpr int code = DBUS_TYPE_BOOLEAN;
  static constexpr const char* signature = "b";
  static bool read(DBusMessageIter* it) {
    dbus_bool_t raw = FALSE;
    dbus_message_iter_get_basic(it, &raw);
    return raw != FALSE;
  }
};
template <>
struct BusType<std::string> {
  static constexpr int code = DBUS_TYPE_STRING;
  static constexpr const char* signature = "s";
  static std::string read(DBusMessageIter* it) {
    const char* raw = nullptr;
    dbus_message_iter_get_basic(it, &raw);
    return raw != nullptr ? raw : "";
  }
};
template <>
struct BusType<std::uint32_t> {
  static constexpr int code = DBUS_TYPE_UINT32;
  static constexpr const char* signature = "u";
  static std::uint32_t read(DBusMessageIter* it) {
    dbus_uint32_t raw = 0;
    dbus_message_iter_get_basic(it, &raw);
    return raw;
  }
};
template <>
struct BusType<double> {
  static constexpr int code = DBUS_TYPE_DOUBLE;
  static constexpr const char* signature = "d";
  static double read(DBusMessageIter* it) {
    double raw = 0;
    dbus_message_iter_get_basic(it, &raw);
    return raw;
  }
};
template <>
struct BusType<linux_fd::Fd> {
  static constexpr const char* signature = "h";
  // libdbus hands out its own duplicate of the descriptor: ours to close.
  static linux_fd::Fd read(DBusMessageIter* it) {
    int raw = -1;
    dbus_message_iter_get_basic(it, &raw);
    return linux_fd::Fd(raw);
  }
};

}  // namespace

std::string system_bus_address(const std::optional<std::string>& address) {
  if (address) return *address;
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (env != nullptr && *env != '\0') return env;
  return kDefaultAddress;
}

// One private connection and the calls made over it. The owner holds `mutex` around every use.
class SystemBus::Link {
 public:
  Link(std::optional<std::string> address, int timeout_ms, std::vector<std::string> match_rules)
      : address_(std::move(address)), timeout_ms_(timeout_ms), match_rules_(std::move(match_rules)) {
    init_threads_once();
  }

  std::mutex mutex;

  DBusConnection* connection() const { return connection_.get(); }
  void drop() { connection_.reset(); }
  int timeout_ms() const { return timeout_ms_; }

  // The connection, opened when there is none or the last one was found closed; the
  // reason when the bus cannot be reached. What has arrived stays queued.
  std::optional<std::string> ensure() {
    // Reading what is waiting is how a closed socket is noticed.
    if (connection_ && dbus_connection_read_write(connection_.get(), 0) &&
        dbus_connection_get_is_connected(connection_.get())) {
      return std::nullopt;
    }
    connection_.reset();
    const std::string address = system_bus_address(address_);
    Error error;
    Connection connection(dbus_connection_open_private(address.c_str(), error.get()));
    if (!connection) return "cannot reach the system bus (" + address + "): " + error.text();
    // A bus that goes away must never end the program.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    connection_ = std::move(connection);
    // Hello and AddMatch are sent here rather than through dbus_bus_get_private and
    // dbus_bus_add_match, whose waits are far longer than ours.
    if (const auto reason = bus_call("Hello", nullptr)) return reason;
    for (const std::string& rule : match_rules_) {
      if (const auto reason = bus_call("AddMatch", rule.c_str())) return reason;
    }
    return std::nullopt;
  }

  // Sends `request` and waits for its reply, on a connection made sure of first.
  Answer exchange(DBusMessage* request, const Target& target) {
    Answer answer;
    if (request == nullptr) {
      answer.reason = "out of memory";
      return answer;
    }
    if (auto reason = ensure()) {
      answer.reason = std::move(*reason);
      return answer;
    }
    Error error;
    const auto start = std::chrono::steady_clock::now();
    answer.reply.reset(dbus_connection_send_with_reply_and_block(connection_.get(), request, timeout_ms_, error.get()));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Nothing else is read on this connection; signals the bus sends (NameAcquired) would pile up.
    while (Message ignored{dbus_connection_pop_message(connection_.get())}) {
    }
    if (answer.reply) return answer;
    if (!dbus_connection_get_is_connected(connection_.get())) {
      connection_.reset();  // the next call connects again
      answer.reason = "the system bus went away";
    } else if (error.is(DBUS_ERROR_SERVICE_UNKNOWN) || error.is(DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      answer.missing = true;
      answer.reason = std::string(target.label) + " is not on the system bus";
    } else if (error.is(DBUS_ERROR_NO_REPLY) && waited >= std::chrono::milliseconds(timeout_ms_)) {
      answer.reason = "no answer within " + std::to_string(timeout_ms_) + " ms";
    } else {
      answer.refused = true;
      answer.reason = error.text();
    }
    return answer;
  }

 private:
  // A call to the bus itself; the reason when it failed.
  std::optional<std::string> bus_call(const char* method, const char* text) {
    Message message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method));
    if (!message || (text != nullptr && !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text,
                                                                  DBUS_TYPE_INVALID))) {
      connection_.reset();
      return "out of memory";
    }
    Error error;
    const Message reply(
        dbus_connection_send_with_reply_and_block(connection_.get(), message.get(), timeout_ms_, error.get()));
    if (reply) return std::nullopt;
    connection_.reset();
    return "the system bus did not take us in (" + std::string(method) + "): " + error.text();
  }

  const std::optional<std::string> address_;
  const int timeout_ms_;
  const std::vector<std::string> match_rules_;
  Connection connection_;
};

namespace {

using Link = SystemBus::Link;

std::string failure_text(const Answer& answer, const Ask& ask) {
  return (answer.refused ? ask.refused : ask.failed) + ": " + answer.reason;
}

Message method_call(const Target& target, const char* method) {
  return Message(dbus_message_new_method_call(target.service, target.path, target.interface, method));
}

// The reply's single value, when the reply is exactly one value of type T.
template <typename T>
Result<T> single_value(DBusMessage* reply, const Ask& ask) {
  const char* signature = dbus_message_get_signature(reply);
  if (std::string_view(signature != nullptr ? signature : "") != BusType<T>::signature) {
    return Result<T>::failure(ask.failed + ": " + type_reason(signature, BusType<T>::signature));
  }
  DBusMessageIter it;
  dbus_message_iter_init(reply, &it);
  return Result<T>::success(BusType<T>::read(&it));
}

template <typename T>
Result<T> call_value(Link& link, const Target& target, Message request, const Ask& ask) {
  const std::lock_guard lock(link.mutex);
  const Answer answer = link.exchange(request.get(), target);
  if (!answer.reply) return Result<T>::failure(failure_text(answer, ask));
  return single_value<T>(answer.reply.get(), ask);
}

std::optional<std::string> call_void(Link& link, const Target& target, Message request, const Ask& ask) {
  const std::lock_guard lock(link.mutex);
  const Answer answer = link.exchange(request.get(), target);
  if (!answer.reply) return failure_text(answer, ask);
  return std::nullopt;
}

// Properties come through org.freedesktop.DBus.Properties.Get.
Message property_request(const Target& target, const char* name) {
  Message request(dbus_message_new_method_call(target.service, target.path, DBUS_INTERFACE_PROPERTIES, "Get"));
  const char* interface = target.interface;
  if (request && !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                           DBUS_TYPE_INVALID)) {
    return {};
  }
  return request;
}

Ask property_ask(const Target& target, const char* name) {
  return {std::string(target.label) + " refused to tell its " + name,
          "could not read " + std::string(target.label) + "'s " + name};
}

// The answer to Get is a variant, which must hold a T.
template <typename T>
Result<T> property_value(const Answer& answer, const Ask& ask) {
  if (!answer.reply) return Result<T>::failure(failure_text(answer, ask));
  const char* signature = dbus_message_get_signature(answer.reply.get());
  if (std::string_view(signature != nullptr ? signature : "") != "v") {
    return Result<T>::failure(ask.failed + ": " + type_reason(signature, "v"));
  }
  DBusMessageIter it;
  DBusMessageIter inner;
  dbus_message_iter_init(answer.reply.get(), &it);
  dbus_message_iter_recurse(&it, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != BusType<T>::code) {
    char* got = dbus_message_iter_get_signature(&inner);
    auto failure = Result<T>::failure(ask.failed + ": " + type_reason(got, BusType<T>::signature));
    dbus_free(got);
    return failure;
  }
  return Result<T>::success(BusType<T>::read(&inner));
}

template <typename T>
Result<T> property(Link& link, const Target& target, const char* name) {
  const std::lock_guard lock(link.mutex);
  return property_value<T>(link.exchange(property_request(target, name).get(), target), property_ask(target, name));
}

// A call to power-profiles-daemon under its current name, else under its older one. The
// caller holds the link's mutex.
template <typename MakeRequest>
Answer profiles_exchange(Link& link, const MakeRequest& make_request) {
  Answer answer = link.exchange(make_request(kProfiles).get(), kProfiles);
  if (answer.missing) answer = link.exchange(make_request(kOldProfiles).get(), kOldProfiles);
  return answer;
}

Message with_bool(Message message, bool value) {
  const dbus_bool_t raw = value ? TRUE : FALSE;
  if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_BOOLEAN, &raw, DBUS_TYPE_INVALID)) return {};
  return message;
}

Message with_texts(Message message, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const char* raw = text.c_str();
    if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &raw, DBUS_TYPE_INVALID)) return {};
  }
  return message;
}

}  // namespace

SystemBus::SystemBus(std::optional<std::string> address, int timeout_ms)
    : link_(std::make_unique<Link>(std::move(address), timeout_ms, std::vector<std::string>{})) {}

SystemBus::~SystemBus() = default;

Result<linux_fd::Fd> SystemBus::inhibit(const std::string& what, const std::string& who, const std::string& why,
                                        const std::string& mode) {
  Message request = with_texts(method_call(kLogind, "Inhibit"),
                               {bus_text(what), bus_text(who), bus_text(why), bus_text(mode)});
  auto fd = call_value<linux_fd::Fd>(*link_, kLogind, std::move(request),
                                     {"logind refused the lock", "could not take logind's lock"});
  if (fd && !fd.value()) return Result<linux_fd::Fd>::failure("could not take logind's lock: no descriptor came back");
  return fd;
}

Result<std::string> SystemBus::can_suspend() {
  return call_value<std::string>(
      *link_, kLogind, method_call(kLogind, "CanSuspend"),
      {"logind refused to say whether it can suspend", "could not ask logind whether it can suspend"});
}

Result<std::string> SystemBus::can_hibernate() {
  return call_value<std::string>(
      *link_, kLogind, method_call(kLogind, "CanHibernate"),
      {"logind refused to say whether it can hibernate", "could not ask logind whether it can hibernate"});
}

std::optional<std::string> SystemBus::suspend(bool interactive) {
  return call_void(*link_, kLogind, with_bool(method_call(kLogind, "Suspend"), interactive),
                   {"logind refused to suspend", "could not ask logind to suspend"});
}

std::optional<std::string> SystemBus::hibernate(bool interactive) {
  return call_void(*link_, kLogind, with_bool(method_call(kLogind, "Hibernate"), interactive),
                   {"logind refused to hibernate", "could not ask logind to hibernate"});
}

Result<bool> SystemBus::lid_closed() { return property<bool>(*link_, kLogind, "LidClosed"); }

Result<bool> SystemBus::lid_switch_ignore_inhibited() {
  return property<bool>(*link_, kLogind, "LidSwitchIgnoreInhibited");
}

Result<std::string> SystemBus::handle_lid_switch() { return property<std::string>(*link_, kLogind, "HandleLidSwitch"); }

std::optional<std::string> SystemBus::lock_own_session() {
  constexpr Target kOwnSession{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                               "org.freedesktop.login1.Session", "logind"};
  return call_void(*link_, kOwnSession, method_call(kOwnSession, "Lock"),
                   {"logind refused to lock the session", "could not ask logind to lock the session"});
}

Result<std::uint32_t> SystemBus::hold_profile(const std::string& profile, const std::string& reason,
                                              const std::string& application_id) {
  const Ask ask{"power-profiles-daemon refused to hold the " + bus_text(profile) + " profile",
                "could not hold the " + bus_text(profile) + " profile"};
  const std::vector<std::string> texts{bus_text(profile), bus_text(reason), bus_text(application_id)};
  const std::lock_guard lock(link_->mutex);
  const Answer answer = profiles_exchange(
      *link_, [&texts](const Target& target) { return with_texts(method_call(target, "HoldProfile"), texts); });
  if (!answer.reply) return Result<std::uint32_t>::failure(failure_text(answer, ask));
  return single_value<std::uint32_t>(answer.reply.get(), ask);
}

std::optional<std::string> SystemBus::release_profile(std::uint32_t cookie) {
  const Ask ask{"power-profiles-daemon refused to release profile hold " + std::to_string(cookie),
                "could not release profile hold " + std::to_string(cookie)};
  const auto request = [cookie](const Target& target) {
    Message message = method_call(target, "ReleaseProfile");
    const dbus_uint32_t raw = cookie;
    if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &raw, DBUS_TYPE_INVALID)) return Message();
    return message;
  };
  const std::lock_guard lock(link_->mutex);
  const Answer answer = profiles_exchange(*link_, request);
  if (!answer.reply) return failure_text(answer, ask);
  return std::nullopt;
}

Result<std::string> SystemBus::active_profile() {
  const std::lock_guard lock(link_->mutex);
  const Answer answer =
      profiles_exchange(*link_, [](const Target& target) { return property_request(target, "ActiveProfile"); });
  return property_value<std::string>(answer, property_ask(kProfiles, "ActiveProfile"));
}

namespace {

// One member of GetAll's dictionary into the reading; members of other names are passed
// over, so a newer UPower with more of them reads the same. The name of a member of a
// type other than UPower's goes to `wrong`.
void take_member(DBusMessageIter* entry, UpowerBattery& b, std::vector<std::string>& seen, std::string& wrong) {
  if (dbus_message_iter_get_arg_type(entry) != DBUS_TYPE_STRING) return;
  const std::string name = BusType<std::string>::read(entry);
  if (!dbus_message_iter_next(entry) || dbus_message_iter_get_arg_type(entry) != DBUS_TYPE_VARIANT) return;
  DBusMessageIter value;
  dbus_message_iter_recurse(entry, &value);
  const int type = dbus_message_iter_get_arg_type(&value);
  const auto expect = [&](int wanted) {
    if (type != wanted) {
      if (wrong.empty()) wrong = name;
      return false;
    }
    seen.push_back(name);
    return true;
  };
  if (name == "Type" || name == "State") {
    if (expect(DBUS_TYPE_UINT32)) (name == "Type" ? b.type : b.state) = BusType<std::uint32_t>::read(&value);
  } else if (name == "IsPresent") {
    if (expect(DBUS_TYPE_BOOLEAN)) b.present = BusType<bool>::read(&value);
  } else if (name == "Percentage" || name == "Energy" || name == "EnergyFull" || name == "EnergyRate") {
    if (!expect(DBUS_TYPE_DOUBLE)) return;
    // A NaN or a negative figure is a broken driver's; it counts as unknown.
    const double raw = BusType<double>::read(&value);
    const double figure = raw >= 0 && raw < 1e9 ? raw : 0;
    if (name == "Percentage") b.percentage = std::min(figure, 100.0);
    if (name == "Energy") b.energy_wh = figure;
    if (name == "EnergyFull") b.energy_full_wh = figure;
    if (name == "EnergyRate") b.energy_rate_w = figure;
  }
}

}  // namespace

Result<UpowerBattery> SystemBus::display_battery() {
  const Ask ask{"UPower refused to tell its battery figures", "could not read UPower's battery figures"};
  auto on_battery = property<bool>(*link_, kUpower, "OnBattery");
  if (!on_battery) return Result<UpowerBattery>::failure(on_battery.error());
  Message request(
      dbus_message_new_method_call(kDisplayDevice.service, kDisplayDevice.path, DBUS_INTERFACE_PROPERTIES, "GetAll"));
  const char* interface = kDisplayDevice.interface;
  if (request && !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
    request = Message();
  }
  const std::lock_guard lock(link_->mutex);
  const Answer answer = link_->exchange(request.get(), kDisplayDevice);
  if (!answer.reply) return Result<UpowerBattery>::failure(failure_text(answer, ask));
  const char* signature = dbus_message_get_signature(answer.reply.get());
  if (std::string_view(signature != nullptr ? signature : "") != "a{sv}") {
    return Result<UpowerBattery>::failure(ask.failed + ": " + type_reason(signature, "a{sv}"));
  }
  UpowerBattery battery;
  battery.on_battery = on_battery.value();
  std::vector<std::string> seen;
  std::string wrong;
  DBusMessageIter it;
  DBusMessageIter members;
  dbus_message_iter_init(answer.reply.get(), &it);
  dbus_message_iter_recurse(&it, &members);
  while (dbus_message_iter_get_arg_type(&members) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&members, &entry);
    take_member(&entry, battery, seen, wrong);
    dbus_message_iter_next(&members);
  }
  // Without these a reading would be a guess (a battery at 0 % stops the keep-awake).
  if (!wrong.empty()) return Result<UpowerBattery>::failure(ask.failed + ": its " + wrong + " had the wrong type");
  for (const char* needed : {"Type", "State", "IsPresent", "Percentage"}) {
    if (std::find(seen.begin(), seen.end(), needed) == seen.end()) {
      return Result<UpowerBattery>::failure(ask.failed + ": it gave no " + needed);
    }
  }
  return Result<UpowerBattery>::success(battery);
}

// ---- the services' announcements ----

namespace {

std::string signal_rule(const char* member) {
  return std::string("type='signal',sender='") + kLogind.service + "',path='" + kLogind.path + "',interface='" +
         kLogind.interface + "',member='" + member + "'";
}

std::string properties_rule(const Target& target) {
  return std::string("type='signal',sender='") + target.service + "',path='" + target.path +
         "',interface='" DBUS_INTERFACE_PROPERTIES "',member='PropertiesChanged'";
}

// UPower starting or stopping: its figures must be read again (or not at all).
std::string upower_owner_rule() {
  return std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',path='" DBUS_PATH_DBUS "',interface='"
                     DBUS_INTERFACE_DBUS "',member='NameOwnerChanged',arg0='") +
         kUpower.service + "'";
}

bool from_upower(DBusMessage* message) {
  const char* path = dbus_message_get_path(message);
  if (path == nullptr) return false;
  if (dbus_message_is_signal(message, DBUS_INTERFACE_PROPERTIES, "PropertiesChanged")) {
    return std::string_view(path) == kDisplayDevice.path || std::string_view(path) == kUpower.path;
  }
  if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) return false;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                             DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
    return false;
  }
  return std::string_view(name) == kUpower.service;
}

// The announcement a message carries; nothing for anything else, malformed ones included.
// The bus only passes on signals whose sender owns the name the rules give.
std::optional<SystemEvent> event_of(DBusMessage* message) {
  SystemEvent event;
  if (from_upower(message)) {
    event.signal = SystemSignal::battery_changed;
    return event;
  }
  if (dbus_message_is_signal(message, kLogind.interface, "PrepareForSleep")) {
    event.signal = SystemSignal::prepare_for_sleep;
  } else if (dbus_message_is_signal(message, kLogind.interface, "PrepareForShutdown")) {
    event.signal = SystemSignal::prepare_for_shutdown;
  } else {
    return std::nullopt;
  }
  if (!dbus_message_has_signature(message, "b")) return std::nullopt;
  DBusMessageIter it;
  dbus_message_iter_init(message, &it);
  event.starting = BusType<bool>::read(&it);
  return event;
}

}  // namespace

SystemSignals::SystemSignals(std::optional<std::string> address, int timeout_ms)
    : link_(std::make_unique<SystemBus::Link>(
          std::move(address), timeout_ms,
          std::vector<std::string>{signal_rule("PrepareForSleep"), signal_rule("PrepareForShutdown"),
                                   properties_rule(kDisplayDevice), properties_rule(kUpower),
                                   upower_owner_rule()})) {}

SystemSignals::~SystemSignals() = default;

Result<std::optional<SystemEvent>> SystemSignals::wait(int wait_ms) {
  using Outcome = Result<std::optional<SystemEvent>>;
  using Clock = std::chrono::steady_clock;
  const std::lock_guard lock(link_->mutex);
  if (const auto reason = link_->ensure()) return Outcome::failure("could not listen to logind: " + *reason);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
  DBusConnection* connection = link_->connection();
  for (;;) {
    while (Message message{dbus_connection_pop_message(connection)}) {
      if (auto event = event_of(message.get())) return Outcome::success(event);
    }
    if (!dbus_connection_get_is_connected(connection)) {
      link_->drop();  // the next wait connects again
      return Outcome::failure("stopped hearing logind: the system bus went away");
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::success(std::nullopt);
    dbus_connection_read_write(connection, static_cast<int>(left));
  }
}

}  // namespace lw::os::linux_bus
