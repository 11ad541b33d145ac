// The phone page in a real browser against the built app: the app on a simulated laptop
// pairs a phone, the system's headless Chromium opens the pairing link (the page served
// from a loopback origin of its own, the relay from another), and a person's view of the
// page is checked against the laptop's tray and files after each tap.
// Needs node, python3, chromium and tests/web/node_modules (scripts/setup installs them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "support/phone_app.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
const std::filesystem::path kSource = std::filesystem::path(LW_SOURCE_DIR);

// A folder served on 127.0.0.1 by tests/support/page_server.py, ended with the object.
// The phone page's policy lets it connect to HTTPS only; the test relay is plain HTTP.
class PageServer {
 public:
  // `relay`: an origin the pages may connect to besides those their policy names.
  PageServer(const std::filesystem::path& python, const std::filesystem::path& folder, const std::string& relay) {
    os::Launch launch;
    launch.program = python;
    launch.args = {path_to_utf8(kSource / "tests" / "support" / "page_server.py"), "--dir", path_to_utf8(folder),
                   "--port-file", path_to_utf8(dir_ / "port"), "--owner-pid",
                   std::to_string(os::current_process_id()), "--connect-src", relay};
    child_ = os::start_child(launch, &error_);
    if (!child_) return;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(dir_ / "port");
      int port = 0;
      if (in >> port && port > 0) {
        url_ = "http://127.0.0.1:" + std::to_string(port);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    error_ = "the page server did not start";
  }
  ~PageServer() {
    if (!child_) return;
    std::error_code ignored;
    std::filesystem::remove(dir_ / "port", ignored);
    child_->kill();
    (void)child_->wait(5s);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>", no trailing "/"; empty when it did not start.
  const std::string& url() const { return url_; }
  const std::string& error() const { return error_; }

 private:
  test::TempDir dir_;
  std::unique_ptr<os::Child> child_;
  std::string url_;
  std::string error_;
};

std::optional<std::filesystem::path> chromium_program() {
  if (auto found = test::find_on_path("chromium")) return found;
  if (std::filesystem::exists("/usr/bin/chromium")) return std::filesystem::path("/usr/bin/chromium");
  return std::nullopt;
}

// Ends a program still running when the test leaves early.
struct Reaper {
  os::Child& child;
  ~Reaper() {
    if (!child.wait(0ms).has_value()) {
      child.kill();
      (void)child.wait(5s);
    }
  }
};
#endif

class PhoneBrowser : public test::PhoneApp {
#ifndef _WIN32
 protected:
  // What the browser script reported for `step` (DIR/<step>.json), waiting for it while
  // the script runs; nothing once the script has ended without it.
  std::optional<Json> step_report(const std::filesystem::path& gate, int step, os::Child& browser) {
    const auto file = gate / (std::to_string(step) + ".json");
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = read_file(file)) return parse_json_sorted(*text);
      if (browser.wait(200ms).has_value()) break;
    }
    auto text = read_file(file);
    return text ? parse_json_sorted(*text) : std::nullopt;
  }

  // The tray menu's item `id` as the simulated laptop shows it; null when there is none.
  OrderedJson tray_item(const std::string& id) {
    const OrderedJson menu = machine->snapshot()["tray"]["menu"];
    for (const auto& item : menu) {
      if (item.value("id", "") == id) return item;
    }
    return OrderedJson();
  }
  // Whether the tray shows what the page shows: the same headline and detail, and the
  // same mode ticked.
  bool tray_agrees(const Json& seen) {
    return tray_item("head").value("label", "") == seen.value("headline", "") &&
           tray_item("detail").value("label", "") == seen.value("detail", "") &&
           tray_item("mode:" + seen.value("mode", "")).value("checked", false);
  }
#endif
};

TEST_F(PhoneBrowser, ThePageInChromiumShowsTheLaptopAndSwitchesItsMode) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser test drives Linux programs";
#else
  const auto node = test::find_on_path("node");
  const auto python = test::find_on_path("python3");
  const auto chromium = chromium_program();
  const auto browser_script = kSource / "tests" / "web" / "browser_test.mjs";
  if (!node) GTEST_SKIP() << "node is not on PATH: run scripts/setup --tests";
  if (!python) GTEST_SKIP() << "python3 is not on PATH: run scripts/setup --tests";
  if (!chromium) GTEST_SKIP() << "chromium is not installed: run scripts/setup --tests";
  if (!std::filesystem::exists(kSource / "tests" / "web" / "node_modules" / "playwright-core")) {
    GTEST_SKIP() << "tests/web/node_modules is missing: run scripts/setup --tests (it runs npm ci there)";
  }

  relay.emplace();
  ASSERT_TRUE(relay->running()) << relay->error();
  PageServer pages(*python, kSource / "web" / "remote", relay->url());
  ASSERT_FALSE(pages.url().empty()) << pages.error();
  const std::string panel_url = pages.url() + "/";
  ASSERT_FALSE(write_atomic(data / "remote.json",
                            Json{{"server", relay->url()}, {"panelUrl", panel_url}}.dump()));
  start_app();
  ASSERT_TRUE(eventually([&] { return !head_label().empty(); })) << machine->snapshot()["tray"].dump();

  const auto phone = pair_and_use();
  ASSERT_TRUE(phone) << read_file(data / "phone.html").value_or("(no phone.html)");
  ASSERT_EQ(phone->panel, panel_url);
  const std::string link = phone->link;
  // The app listens once its thread has connected; the page asks only once on opening.
  ASSERT_TRUE(eventually([&] { return command("panel", Json::object(), 3s).has_value(); }, 45s))
      << "the app does not answer on " << reply_topic;

  test::TempDir gate;
  os::Launch launch;
  launch.program = *node;
  launch.args = {path_to_utf8(browser_script), link, "--click", "off", "--click", "auto",
                 "--gate", path_to_utf8(gate.path())};
  const std::string screenshots = os::real_env("LIDWARDEN_SCREENSHOTS").value_or("");
  if (!screenshots.empty()) launch.args.insert(launch.args.end(), {"--screenshots", screenshots});
  launch.env = {{"CHROMIUM", path_to_utf8(*chromium)}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto browser = os::start_child(launch, &error);
  ASSERT_TRUE(browser) << error;
  const Reaper reaper{*browser};

  // What a person sees after opening the link, after tapping "Off", after tapping "When
  // Busy": the pressed button, and the headline and detail that the tray shows too.
  struct Step {
    const char* clicked;
    const char* mode;
    const char* button;
  };
  const std::vector<Step> steps = {{nullptr, "auto", "When Busy"}, {"off", "off", "Off"}, {"auto", "auto", "When Busy"}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const auto seen = step_report(gate.path(), static_cast<int>(i), *browser);
    if (!seen) {
      browser->kill();
      (void)browser->wait(5s);
      FAIL() << "the browser reported no step " << i << "\n" << browser->output() << browser->error_output();
    }
    const std::string headline = seen->value("headline", "");
    EXPECT_EQ(seen->value("clicked", Json()), steps[i].clicked ? Json(steps[i].clicked) : Json()) << seen->dump();
    EXPECT_EQ(seen->value("mode", ""), steps[i].mode) << seen->dump();
    EXPECT_EQ(seen->value("modeButton", ""), steps[i].button) << seen->dump();
    EXPECT_EQ(seen->value("notice", Json()), Json()) << seen->dump();
    EXPECT_EQ(seen->value("faults", Json::array()), Json::array()) << seen->dump();
    // The key left the address bar once read.
    EXPECT_EQ(seen->value("address", ""), panel_url) << seen->dump();
    EXPECT_FALSE(headline.empty() || headline == "Connecting…") << seen->dump();
    if (steps[i].clicked) {
      EXPECT_TRUE(eventually([&] { return file("config.json").value("mode", "") == steps[i].mode; }, 10s))
          << file("config.json").dump();
    }
    EXPECT_TRUE(eventually([&] { return tray_agrees(*seen); }, 10s))
        << machine->snapshot()["tray"]["menu"].dump() << "\n" << seen->dump();
    std::ofstream(gate.path() / (std::to_string(i) + ".go")).put('\n');
  }

  EXPECT_EQ(browser->wait(60s), 0) << browser->output() << browser->error_output();
  if (!screenshots.empty()) {
    for (const char* name : {"phone-page-light.png", "phone-page-dark.png", "phone-page-zoom-light.png",
                             "phone-page-zoom-dark.png"}) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path_from_utf8(screenshots) / name, ec);
      EXPECT_TRUE(!ec && size > 10000) << name << ": " << (ec ? ec.message() : std::to_string(size) + " bytes");
    }
  }
#endif
}

}  // namespace
}  // namespace lw
