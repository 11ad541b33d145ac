// The Linux tray on a session bus of the test's own: Debian's dbus-daemon, a stand-in
// StatusNotifierWatcher from python3-dbusmock, and GLib's gdbus as the client that reads
// the item and its menu the way a desktop's tray host would.
#include "os/linux/sni_tray.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/json_file.h"
#include "support/programs.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using os::SniLoop;
using Kind = MenuItem::Kind;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kHeadless =
    "No system tray found on this desktop (no StatusNotifierWatcher on the session bus), so Lidwarden runs without "
    "a tray icon; use the lidwarden command to drive it.\n";

std::string why_not_runnable() {
  if (!test::find_on_path("dbus-daemon")) return "dbus-daemon is not installed (Debian package dbus-daemon)";
  if (!test::find_on_path("gdbus")) return "gdbus is not installed (Debian package libglib2.0-bin)";
  if (!test::dbusmock_python()) return "python3-dbusmock is not installed (Debian package python3-dbusmock)";
  return "";
}

// The handler's view: every event in the order the loop handed them over.
class Recorder : public os::UiHandler {
 public:
  void on_model_changed() override {}
  void on_menu_item(const std::string& id) override { add("menu " + id); }
  void on_tray_click() override { add("click"); }

  // Waits until the last event is `last` (or 5 s passed) and returns them all, emptied.
  std::vector<std::string> take_through(const std::string& last) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return !events_.empty() && events_.back() == last; });
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    {
      const std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The watcher stand-in: a dbusmock template of our own, so RegisterStatusNotifierItem is
// answered from the moment the name is taken.
class Watcher {
 public:
  Watcher(const test::PrivateBus& bus, const test::TempDir& dir) {
    const auto script = dir / "watcher_template.py";
    std::ofstream(script) << "BUS_NAME = 'org.kde.StatusNotifierWatcher'\n"
                             "MAIN_OBJ = '/StatusNotifierWatcher'\n"
                             "MAIN_IFACE = 'org.kde.StatusNotifierWatcher'\n"
                             "SYSTEM_BUS = False\n"
                             "def load(mock, parameters):\n"
                             "    mock.AddMethod(MAIN_IFACE, 'RegisterStatusNotifierItem', 's', '', '')\n";
    os::Launch launch;
    launch.program = test::dbusmock_python().value_or("python3");
    launch.args = {"-m", "dbusmock", "--session", "-l", (dir / "watcher.log").string(), "--template", script.string()};
    launch.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    launch.capture_output = true;
    launch.capture_errors = true;
    child_ = os::start_child(launch);
  }
  ~Watcher() {
    if (child_) child_->kill();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::unique_ptr<os::Child> child_;
};

struct Gdbus {
  int code = -1;
  std::string out;  // standard output, then standard error
};

// One `gdbus call` to the tray item.
Gdbus gdbus_call(const std::string& address, const std::string& object, const std::string& method,
                 const std::vector<std::string>& args, const std::string& dest = SniLoop::bus_name()) {
  os::Launch launch;
  launch.program = test::find_on_path("gdbus").value_or("gdbus");
  launch.args = {"call", "--session", "--timeout", "5", "--dest", dest, "--object-path", object,
                 "--method", method, "--"};  // so "-1" is read as a number, not an option
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
  launch.capture_output = true;
  launch.capture_errors = true;
  Gdbus result;
  auto child = os::start_child(launch, &result.out);
  if (!child) return result;
  const auto code = child->wait(10s);
  if (!code) child->kill();
  result.code = code.value_or(-1);
  result.out = child->output() + child->error_output();
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

Gdbus layout(const std::string& address, const std::string& parent, const std::string& depth,
             const std::string& names = "[]") {
  return gdbus_call(address, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {parent, depth, names});
}

// The item's signals as a peer hears them: member names, with the entries (number and
// label) of ItemsPropertiesUpdated and the revision and parent of LayoutUpdated.
class SignalListener {
 public:
  explicit SignalListener(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ != nullptr && dbus_bus_register(connection_, &error)) {
      const std::string rule = "type='signal',sender='" + SniLoop::bus_name() + "'";
      dbus_bus_add_match(connection_, rule.c_str(), &error);
    }
    dbus_error_free(&error);
  }
  ~SignalListener() {
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

  // What came until `count` signals were heard or 5 s passed.
  std::vector<std::string> take(std::size_t count) {
    std::vector<std::string> heard;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (connection_ != nullptr && heard.size() < count && std::chrono::steady_clock::now() < until &&
           dbus_connection_read_write(connection_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
            std::string_view(dbus_message_get_interface(message)) != "org.freedesktop.DBus") {
          heard.push_back(describe(message));
        }
        dbus_message_unref(message);
      }
    }
    return heard;
  }

 private:
  static std::string describe(DBusMessage* message) {
    std::string text = dbus_message_get_member(message);
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it)) return text;
    if (text == "LayoutUpdated") {
      dbus_uint32_t revision = 0;
      dbus_int32_t parent = -1;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &revision, DBUS_TYPE_INT32, &parent,
                            DBUS_TYPE_INVALID);
      return text + " " + std::to_string(revision) + " " + std::to_string(parent);
    }
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
      DBusMessageIter fields;
      DBusMessageIter props;
      dbus_int32_t id = 0;
      dbus_message_iter_recurse(&items, &fields);
      dbus_message_iter_get_basic(&fields, &id);
      text += " " + std::to_string(id);
      dbus_message_iter_next(&fields);
      dbus_message_iter_recurse(&fields, &props);
      for (; dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&props)) {
        DBusMessageIter entry;
        DBusMessageIter value;
        const char* name = nullptr;
        dbus_message_iter_recurse(&props, &entry);
        dbus_message_iter_get_basic(&entry, &name);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) {
          const char* label = nullptr;
          dbus_message_iter_get_basic(&value, &label);
          text += std::string(" ") + name + "='" + label + "'";
        } else if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_INT32) {
          dbus_int32_t state = 0;
          dbus_message_iter_get_basic(&value, &state);
          text += std::string(" ") + name + "=" + std::to_string(state);
        }
      }
    }
    return text;
  }

  DBusConnection* connection_ = nullptr;
};

// Numbered in the tree's order: 1 status, 2 separator, 3 keep, 4 more, 5 pause, 6 lid,
// 7 separator, 8 quit.
std::vector<MenuItem> sample_tree() {
  return {
      {Kind::kText, "status", "Keeping awake: 2 agents", false, {}},
      {Kind::kSeparator, "", "", false, {}},
      {Kind::kCheck, "keep", "Keep_awake", true, {}},
      {Kind::kSubmenu,
       "more",
       "More",
       false,
       {{Kind::kAction, "pause", "Pause 1 hour", false, {}}, {Kind::kCheck, "lid", "Ignore lid", false, {}}}},
      {Kind::kSeparator, "", "", false, {}},
      {Kind::kAction, "quit", "Quit", false, {}},
  };
}

// A bus, optionally the watcher, and the loop running on a thread of its own as the app's
// main thread would run it.
class LinuxTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_not_runnable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(bus_.running()) << "dbus-daemon did not start";
    ASSERT_TRUE(peer_.connected());
  }
  void TearDown() override { stop_loop(); }

  void start_watcher() {
    watcher_ = std::make_unique<Watcher>(bus_, dir_);
    ASSERT_TRUE(eventually([&] { return peer_.has_owner(kWatcher); })) << "the watcher stand-in did not start";
  }
  void start_loop() {
    loop_ = std::make_unique<SniLoop>(bus_.address());
    runner_ = std::thread([this] { loop_->run(recorder_); });
    ASSERT_TRUE(eventually([&] { return peer_.has_owner(SniLoop::bus_name()); })) << "the item took no name";
  }
  void stop_loop() {
    if (!loop_) return;
    loop_->stop();
    runner_.join();
    loop_.reset();
  }
  std::vector<test::MockCall> registrations() {
    return peer_.mock_calls(kWatcher, "/StatusNotifierWatcher");
  }

  template <typename Check>
  static bool eventually(Check check) {
    for (int i = 0; i < 250; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return check();
  }

  test::TempDir dir_;
  test::PrivateBus bus_{dir_ / "session_bus"};
  test::BusPeer peer_{bus_.address()};
  std::unique_ptr<Watcher> watcher_;
  Recorder recorder_;
  std::unique_ptr<SniLoop> loop_;
  std::thread runner_;
};

TEST_F(LinuxTray, RegistersWithTheWatcherAndShowsPictureAndTooltip) {
  start_watcher();
  start_loop();
  ASSERT_TRUE(eventually([&] { return loop_->presence() == SniLoop::Presence::shown; }));
  EXPECT_EQ(registrations(), (std::vector<test::MockCall>{{"RegisterStatusNotifierItem", {SniLoop::bus_name()}}}));

  SignalListener signals(bus_.address());
  // One red, half-transparent pixel in the corner: ARGB with the alpha first.
  std::vector<std::uint8_t> picture(32 * 32 * 4, 0);
  picture[0] = 0xff;
  picture[3] = 0x80;
  picture[4 * 33 + 1] = 0x7f;  // a green one on the second row
  picture[4 * 33 + 3] = 0xff;
  int asked_side = 0;
  loop_->set_tray_icon(1, [&](int side) {
    asked_side = side;
    return picture;
  });
  EXPECT_EQ(asked_side, 32);
  loop_->set_tray_tooltip("Lidwarden: keeping awake");
  EXPECT_EQ(signals.take(2), (std::vector<std::string>{"NewIcon", "NewToolTip"}));

  const struct {
    const char* property;
    std::string shown;
  } cases[] = {
      {"Category", "(<'ApplicationStatus'>,)"},
      {"Id", "(<'lidwarden'>,)"},
      {"Title", "(<'Lidwarden'>,)"},
      {"Status", "(<'Active'>,)"},
      {"Menu", "(<objectpath '/MenuBar'>,)"},
      {"ItemIsMenu", "(<false>,)"},
      {"ToolTip", "(<('', @a(iiay) [], 'Lidwarden: keeping awake', '')>,)"},
      // Asked for by hosts; empty rather than an error.
      {"IconThemePath", "(<''>,)"},
      {"OverlayIconPixmap", "(<@a(iiay) []>,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    const Gdbus got = gdbus_call(bus_.address(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                 {"org.kde.StatusNotifierItem", c.property});
    EXPECT_EQ(got.code, 0) << got.out;
    EXPECT_EQ(got.out, c.shown);
  }
  const Gdbus pixmap = gdbus_call(bus_.address(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                  {"org.kde.StatusNotifierItem", "IconPixmap"});
  std::string bytes = "(<[(32, 32, [byte 0x80, 0xff, 0x00, 0x00";
  for (int i = 1; i < 33; ++i) bytes += ", 0x00, 0x00, 0x00, 0x00";
  bytes += ", 0xff, 0x00, 0x7f, 0x00";
  for (int i = 34; i < 32 * 32; ++i) bytes += ", 0x00, 0x00, 0x00, 0x00";
  EXPECT_EQ(pixmap.out, bytes + "])]>,)");
}

TEST_F(LinuxTray, AnyDbusmenuClientSeesTheInstalledTreeAndItsUpdates) {
  start_watcher();
  start_loop();
  SignalListener signals(bus_.address());
  loop_->install_tray_menu(sample_tree());
  EXPECT_EQ(signals.take(1), (std::vector<std::string>{"LayoutUpdated 1 0"}));

  const Gdbus whole = layout(bus_.address(), "0", "-1");
  EXPECT_EQ(whole.code, 0) << whole.out;
  EXPECT_EQ(whole.out,
            "(uint32 1, (0, {'children-display': <'submenu'>}, ["
            "<(1, {'label': <'Keeping awake: 2 agents'>, 'enabled': <false>}, @av [])>, "
            "<(2, {'type': <'separator'>}, @av [])>, "
            "<(3, {'label': <'Keep__awake'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
            "<(4, {'label': <'More'>, 'children-display': <'submenu'>}, ["
            "<(5, {'label': <'Pause 1 hour'>}, @av [])>, "
            "<(6, {'label': <'Ignore lid'>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}, @av [])>])>, "
            "<(7, {'type': <'separator'>}, @av [])>, "
            "<(8, {'label': <'Quit'>}, @av [])>]))");
  // A host that opens the submenu alone, asking for labels only.
  const Gdbus submenu = layout(bus_.address(), "4", "1", "['label']");
  EXPECT_EQ(submenu.out,
            "(uint32 1, (4, {'label': <'More'>}, [<(5, {'label': <'Pause 1 hour'>}, @av [])>, "
            "<(6, {'label': <'Ignore lid'>}, @av [])>]))");
  EXPECT_NE(layout(bus_.address(), "99", "-1").code, 0) << "an entry that is not there is refused";

  // Only what changed is announced; numbers stay as they were.
  loop_->update_tray_entries({{Kind::kText, "status", "Idle", false, {}},
                              {Kind::kText, "keep", "Keep_awake", false, {}},
                              {Kind::kText, "lid", "Ignore lid", true, {}},
                              {Kind::kText, "quit", "Quit", false, {}}});
  EXPECT_EQ(signals.take(1), (std::vector<std::string>{"ItemsPropertiesUpdated 1 label='Idle' 3 label='Keep__awake' "
                                                       "toggle-state=0 6 label='Ignore lid' toggle-state=1"}));
  const Gdbus updated = layout(bus_.address(), "0", "-1", "['label', 'toggle-state']");
  EXPECT_EQ(updated.out,
            "(uint32 1, (0, @a{sv} {}, ["
            "<(1, {'label': <'Idle'>}, @av [])>, <(2, @a{sv} {}, @av [])>, "
            "<(3, {'label': <'Keep__awake'>, 'toggle-state': <0>}, @av [])>, "
            "<(4, {'label': <'More'>}, [<(5, {'label': <'Pause 1 hour'>}, @av [])>, "
            "<(6, {'label': <'Ignore lid'>, 'toggle-state': <1>}, @av [])>])>, "
            "<(7, @a{sv} {}, @av [])>, <(8, {'label': <'Quit'>}, @av [])>]))");
}

TEST_F(LinuxTray, ClicksReachTheHandlerAsTheEntrysId) {
  start_watcher();
  start_loop();
  loop_->install_tray_menu(sample_tree());
  const struct {
    const char* what;
    std::string object;
    std::string method;
    std::vector<std::string> args;
    bool accepted;
    std::vector<std::string> events;  // before the closing click on the icon
  } cases[] = {
      {"check item", "/MenuBar", "com.canonical.dbusmenu.Event", {"3", "clicked", "<int32 0>", "0"}, true,
       {"menu keep"}},
      {"action inside the submenu", "/MenuBar", "com.canonical.dbusmenu.Event", {"5", "clicked", "<int32 0>", "0"},
       true, {"menu pause"}},
      {"hovering is no click", "/MenuBar", "com.canonical.dbusmenu.Event", {"8", "hovered", "<int32 0>", "0"}, true,
       {}},
      {"text row", "/MenuBar", "com.canonical.dbusmenu.Event", {"1", "clicked", "<int32 0>", "0"}, true, {}},
      {"submenu row", "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"}, true, {}},
      {"entry that is not there", "/MenuBar", "com.canonical.dbusmenu.Event", {"99", "clicked", "<int32 0>", "0"},
       false, {}},
      {"events in a group", "/MenuBar", "com.canonical.dbusmenu.EventGroup",
       {"[(8, 'clicked', <int32 0>, uint32 0), (6, 'clicked', <int32 0>, uint32 0)]"}, true, {"menu quit", "menu lid"}},
      {"icon's secondary click", "/StatusNotifierItem", "org.kde.StatusNotifierItem.SecondaryActivate", {"1", "2"},
       true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Gdbus got = gdbus_call(bus_.address(), c.object, c.method, c.args);
    EXPECT_EQ(got.code == 0, c.accepted) << got.out;
    const Gdbus activate =
        gdbus_call(bus_.address(), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "20"});
    ASSERT_EQ(activate.code, 0) << activate.out;
    std::vector<std::string> expected = c.events;
    expected.push_back("click");
    EXPECT_EQ(recorder_.take_through("click"), expected);
  }
}

TEST_F(LinuxTray, WithoutAWatcherSaysSoOnceAndRegistersWhenOneAppears) {
  testing::internal::CaptureStderr();
  start_loop();
  const bool headless = eventually([&] { return loop_->presence() == SniLoop::Presence::headless; });
  start_watcher();
  const bool shown = eventually([&] { return loop_->presence() == SniLoop::Presence::shown; });
  const std::vector<test::MockCall> calls = registrations();
  stop_loop();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(headless);
  EXPECT_TRUE(shown);
  EXPECT_EQ(calls, (std::vector<test::MockCall>{{"RegisterStatusNotifierItem", {SniLoop::bus_name()}}}));
  EXPECT_EQ(said, kHeadless);
}

TEST_F(LinuxTray, WithoutABusTheLoopRunsHeadless) {
  testing::internal::CaptureStderr();
  SniLoop loop("unix:path=" + (dir_ / "no_bus_here").string());
  std::thread runner([&] { loop.run(recorder_); });
  const bool headless = eventually([&] { return loop.presence() == SniLoop::Presence::headless; });
  // Still a working loop: menu changes are kept, events still reach the handler.
  loop.install_tray_menu(sample_tree());
  loop.post_tray_click();
  const std::vector<std::string> events = recorder_.take_through("click");
  loop.stop();
  runner.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(headless);
  EXPECT_EQ(events, std::vector<std::string>{"click"});
  EXPECT_EQ(said, "The session bus at unix:path=" + (dir_ / "no_bus_here").string() +
                      " does not answer, so Lidwarden runs without a tray icon; use the lidwarden command to drive "
                      "it.\n");
}

// The built app on a session bus with a tray host's watcher: a click sent through dbusmenu,
// as a panel sends it, changes the mode in config.json.
template <typename Check>
bool within_20s(Check check) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

TEST(LinuxTrayApp, AMenuClickThroughDbusmenuChangesTheModeInConfigJson) {
  if (const auto reason = why_not_runnable(); !reason.empty()) GTEST_SKIP() << reason;
  test::TempDir dir;
  test::PrivateBus bus(dir / "session_bus", "session");
  ASSERT_TRUE(bus.running());
  test::BusPeer peer(bus.address());
  Watcher watcher(bus, dir);
  ASSERT_TRUE(within_20s([&] { return peer.has_owner(kWatcher); }));

  const os::Launch launch = test::on_test_buses("lidwarden-app", dir.path(), bus.address(), std::nullopt);
  auto app = os::start_child(launch);
  ASSERT_TRUE(app);
  const std::string dest = "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1";
  // The entry "Off" of the mode choices, by the number the layout gives it.
  std::string text;
  std::string id;
  EXPECT_TRUE(within_20s([&] {
    text = gdbus_call(bus.address(), "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"}, dest).out;
    const auto label = text.find("'label': <'Off'>");
    if (label == std::string::npos) return false;
    const auto open = text.rfind("<(", label);
    if (open == std::string::npos) return false;
    id = text.substr(open + 2, text.find(',', open) - open - 2);
    return true;
  })) << text;
  const Gdbus clicked =
      gdbus_call(bus.address(), "/MenuBar", "com.canonical.dbusmenu.Event", {id, "clicked", "<int32 0>", "0"}, dest);
  EXPECT_EQ(clicked.code, 0) << clicked.out;
  const auto config = dir / "Lidwarden" / "config.json";
  EXPECT_TRUE(within_20s([&] {
    return read_file(config).value_or("").find("\"mode\": \"off\"") != std::string::npos;
  })) << read_file(config).value_or("(no config.json)");
  app->kill();
}

}  // namespace
}  // namespace lw
