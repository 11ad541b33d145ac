// Freedesktop notifications against a bus of the test's own: dbus-daemon with a
// configuration that allows everything and starts no services, and a stand-in for the
// notification service that records every call it answers.
#include <dbus/dbus.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "os/linux/dbus_notifier.h"
#include "os/linux/desktop.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "org.freedesktop.Notifications";

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Notifications go over a session bus of the test's own.
class TestBus : public test::PrivateBus {
 public:
  explicit TestBus(const fs::path& socket) : PrivateBus(socket, "session") {}
};

struct NotifyCall {
  std::string sender;
  std::string signature;
  std::string app_name;
  std::uint32_t replaces_id = 1;
  std::string app_icon;
  std::string summary;
  std::string body;
  int actions = -1;
  int hints = -1;
  std::int32_t expire_timeout = 0;
};

// Owns the notification service's name on the bus and answers Notify with a new id.
class FakeNotificationService {
 public:
  explicit FakeNotificationService(const std::string& address) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ != nullptr && dbus_bus_register(connection_, &error) &&
        dbus_bus_request_name(connection_, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      thread_ = std::thread([this] { serve(); });
    }
    dbus_error_free(&error);
  }
  ~FakeNotificationService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  bool serving() const { return thread_.joinable(); }
  std::vector<NotifyCall> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    while (!stop_ && dbus_connection_read_write(connection_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(message, kService, "Notify")) answer(message);
        dbus_message_unref(message);
      }
    }
  }

  void answer(DBusMessage* message) {
    NotifyCall call;
    call.sender = dbus_message_get_sender(message);
    call.signature = dbus_message_get_signature(message);
    if (call.signature == "susssasa{sv}i") {
      DBusMessageIter args;
      dbus_message_iter_init(message, &args);
      const auto text = [&] {
        const char* value = nullptr;
        dbus_message_iter_get_basic(&args, &value);
        dbus_message_iter_next(&args);
        return std::string(value);
      };
      const auto count = [&] {
        DBusMessageIter items;
        dbus_message_iter_recurse(&args, &items);
        int n = 0;
        for (; dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID; dbus_message_iter_next(&items)) ++n;
        dbus_message_iter_next(&args);
        return n;
      };
      call.app_name = text();
      dbus_message_iter_get_basic(&args, &call.replaces_id);
      dbus_message_iter_next(&args);
      call.app_icon = text();
      call.summary = text();
      call.body = text();
      call.actions = count();
      call.hints = count();
      dbus_message_iter_get_basic(&args, &call.expire_timeout);
    }
    {
      // Recorded before the reply goes out, so the caller finds it once show() returns.
      const std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    DBusMessage* reply = dbus_message_new_method_return(message);
    const dbus_uint32_t id = ++next_id_;
    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
    dbus_connection_send(connection_, reply, nullptr);
    dbus_connection_flush(connection_);
    dbus_message_unref(reply);
  }

  DBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<NotifyCall> calls_;
  dbus_uint32_t next_id_ = 0;
};

class LinuxNotifier : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  }

  test::TempDir dir;
  fs::path socket = dir / "bus";
};

TEST_F(LinuxNotifier, SendsOneNotifyCallWithTheBodyEscaped) {
  TestBus bus(socket);
  ASSERT_TRUE(bus.running());
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.serving());
  const fs::path icon = dir / "icon.png";
  std::ofstream(icon) << "png";
  auto notifier = os::make_linux_notifier(bus.address());

  EXPECT_TRUE(notifier->show("Lidwarden.App", "Approve everything", "claude <b>fix</b> & \"co's\"", icon));
  // A picture that is not there is not named; text that is not UTF-8 is repaired, not sent
  // as it is (libdbus would end the program).
  EXPECT_TRUE(notifier->show("Lidwarden.App", "While the lid was closed <1>", "bad\xff", dir / "missing.png"));

  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  const NotifyCall& first = calls[0];
  EXPECT_EQ(first.signature, "susssasa{sv}i");
  EXPECT_EQ(first.app_name, "Lidwarden");
  EXPECT_EQ(first.replaces_id, 0u);
  EXPECT_EQ(first.app_icon, icon.string());
  EXPECT_EQ(first.summary, "Approve everything");
  EXPECT_EQ(first.body, "claude &lt;b&gt;fix&lt;/b&gt; &amp; \"co's\"");
  EXPECT_EQ(first.actions, 0);
  EXPECT_EQ(first.hints, 0);
  EXPECT_EQ(first.expire_timeout, -1);

  const NotifyCall& second = calls[1];
  EXPECT_EQ(second.app_icon, "");
  EXPECT_EQ(second.summary, "While the lid was closed <1>") << "the summary is plain text";
  EXPECT_EQ(second.body, "bad\xef\xbf\xbd");
  EXPECT_EQ(second.sender, first.sender) << "one connection, kept between notifications";
}

TEST_F(LinuxNotifier, RefusedWithoutABusOrService) {
  EXPECT_FALSE(os::make_linux_notifier("unix:path=" + socket.string())->show("Lidwarden.App", "t", "b", {}));
  EXPECT_FALSE(os::make_linux_notifier("")->show("Lidwarden.App", "t", "b", {}));
  TestBus bus(socket);
  ASSERT_TRUE(bus.running());
  // A bus with nobody owning the service's name, and nothing to start one.
  EXPECT_FALSE(os::make_linux_notifier(bus.address())->show("Lidwarden.App", "t", "b", {}));
}

TEST_F(LinuxNotifier, OpensTheConnectionAgainWhenTheBusComesBack) {
  const std::string address = "unix:path=" + socket.string();
  auto notifier = os::make_linux_notifier(address);
  const auto restart = [&](std::unique_ptr<TestBus>& bus, std::unique_ptr<FakeNotificationService>& service) {
    service.reset();
    bus.reset();
    fs::remove(socket);
    bus = std::make_unique<TestBus>(socket);
    ASSERT_TRUE(bus->running());
    service = std::make_unique<FakeNotificationService>(address);
    ASSERT_TRUE(service->serving());
  };
  std::unique_ptr<TestBus> bus;
  std::unique_ptr<FakeNotificationService> service;
  ASSERT_NO_FATAL_FAILURE(restart(bus, service));
  EXPECT_TRUE(notifier->show("Lidwarden.App", "one", "", {}));

  service.reset();
  bus.reset();
  EXPECT_FALSE(notifier->show("Lidwarden.App", "lost", "", {}));
  ASSERT_NO_FATAL_FAILURE(restart(bus, service));
  EXPECT_TRUE(notifier->show("Lidwarden.App", "two", "", {}));

  // Replaced with no notification in between: the old connection is found closed.
  ASSERT_NO_FATAL_FAILURE(restart(bus, service));
  EXPECT_TRUE(notifier->show("Lidwarden.App", "three", "", {}));
  const auto calls = service->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "three");
}

TEST_F(LinuxNotifier, FindsTheSessionBusFromTheEnvironment) {
  EXPECT_EQ(os::session_bus_address("unix:path=/run/user/1000/bus", "/run/user/1000"), "unix:path=/run/user/1000/bus");
  EXPECT_EQ(os::session_bus_address(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(os::session_bus_address(std::nullopt, "relative/dir"), std::nullopt);
  EXPECT_EQ(os::session_bus_address("", dir.path().string()), std::nullopt) << "no socket there";
  std::ofstream(socket) << "not a socket";
  EXPECT_EQ(os::session_bus_address(std::nullopt, dir.path().string()), std::nullopt);

  // The folder's name is data: a space, "," or ";" must not add to or split the address.
  const fs::path runtime_dir = dir / "run dir,guid=0;unix:path=x";
  fs::create_directory(runtime_dir);
  TestBus bus(runtime_dir / "bus");
  ASSERT_TRUE(bus.running());
  const std::string expected = "unix:path=" + dir.path().string() + "/run%20dir%2cguid%3d0%3bunix%3apath%3dx/bus";
  EXPECT_EQ(os::session_bus_address(std::nullopt, runtime_dir.string()), expected);
  EXPECT_EQ(os::session_bus_address("", runtime_dir.string()), expected);
  // And a notifier reaches the bus through it.
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.serving());
  EXPECT_TRUE(os::make_linux_notifier(expected)->show("Lidwarden.App", "t", "b", {}));
}

}  // namespace
}  // namespace lw
