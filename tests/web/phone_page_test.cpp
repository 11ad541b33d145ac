// The phone page (web/remote) against the laptop's side: the page's sealing code, run by
// Node, must open what the laptop seals and seal what the laptop opens; and the page's
// files must load nothing from anywhere but its own folder and the relay.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "remote/relay_sealing.h"
#include "support/programs.h"

namespace lw {
namespace {

const std::filesystem::path kSource = std::filesystem::path(LW_SOURCE_DIR);
const std::filesystem::path kPage = kSource / "web" / "remote";

std::optional<std::filesystem::path> node_program() {
#ifdef _WIN32
  return std::nullopt;  // the node here is a Linux program, which wine cannot start
#else
  return test::find_on_path("node");
#endif
}

struct NodeRun {
  int code = -1;
  std::string out;
  std::string err;
};

NodeRun run_node(const std::filesystem::path& node, std::vector<std::string> args) {
  NodeRun run;
  os::Launch launch;
  launch.program = node;
  launch.args = std::move(args);
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  if (!child) {
    run.err = "could not start node: " + error;
    return run;
  }
  const auto code = child->wait(std::chrono::seconds(60));
  if (!code) child->kill();
  run.code = code.value_or(-1);
  run.out = child->output();
  run.err = child->error_output();
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string page_file(const char* name) { return read_file(kPage / name).value_or(""); }

TEST(PhoneWebPage, OpensTheLaptopsSealedCommandAndTheLaptopOpensItsReply) {
  const auto node = node_program();
  if (!node) GTEST_SKIP() << "node is not on PATH (or this is the Windows build)";
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  const std::string command_topic = remote::topic_for(remote::kCommandLabel, key).value();
  const std::string reply_topic = remote::topic_for(remote::kReplyLabel, key).value();
  const std::string command =
      R"({"n":"c0ffee-1","t":1765700000,"cmd":"wake","args":{"minutes":60},"dev":"Ana’s phone ☕"})";
  const std::string sealed = remote::seal(command, key, command_topic).value();

  const NodeRun run = run_node(*node, {path_to_utf8(kSource / "tests" / "web" / "interop.mjs"),
                                       base64url_encode(key), sealed, command_topic});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], command);
  EXPECT_EQ(remote::unseal(lines[1], key, reply_topic),
            R"({"ok":true,"panel":{"host":"Ana’s phone ☕"},"re":"c0ffee-1","t":1765700000})");
  // Bound to the reply topic: the same text does not open as a command.
  EXPECT_EQ(remote::unseal(lines[1], key, command_topic), std::nullopt);
}

TEST(PhoneWebPage, ItsOwnSealingTestsPassUnderNode) {
  const auto node = node_program();
  if (!node) GTEST_SKIP() << "node is not on PATH (or this is the Windows build)";
  const NodeRun run = run_node(*node, {path_to_utf8(kSource / "tests" / "web" / "seal_test.mjs")});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
}

TEST(PhoneWebPage, DrivesTheLaptopThroughTheTestRelay) {
  const auto node = node_program();
  if (!node) GTEST_SKIP() << "node is not on PATH (or this is the Windows build)";
  if (!test::find_on_path("python3")) GTEST_SKIP() << "python3 (for the test relay) is not on PATH";
  const NodeRun run = run_node(*node, {path_to_utf8(kSource / "tests" / "web" / "page_test.mjs")});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
}

TEST(PhoneWebPage, LoadsOnlyItsOwnFilesAndTalksOnlyToTheRelay) {
  const std::string html = page_file("index.html");
  const std::string app = page_file("app.js");
  const std::string panel = page_file("panel.js");
  const std::string seal = page_file("seal.js");
  const std::string style = page_file("style.css");
  ASSERT_FALSE(html.empty() || app.empty() || panel.empty() || seal.empty() || style.empty());

  // Everything the HTML pulls in, and every module the scripts import.
  std::set<std::string> loaded;
  const std::regex reference(R"re(\b(?:src|href)\s*=\s*["']?([^"'\s>]+))re", std::regex::icase);
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) loaded.insert((*it)[1]);
  const std::regex import(R"re(\bimport\b[^;]*?["']([^"']+)["'])re");
  for (const std::string* script : {&app, &panel, &seal}) {
    for (std::sregex_iterator it(script->begin(), script->end(), import), end; it != end; ++it) {
      loaded.insert((*it)[1]);
    }
  }
  EXPECT_EQ(loaded, (std::set<std::string>{"app.js", "style.css", "./panel.js", "./seal.js"}));

  // The only web address anywhere is the default relay, written once in app.js.
  const std::regex address(R"re(https?://[^\s"'`)<>]*)re", std::regex::icase);
  std::vector<std::string> addresses;
  for (const auto& [name, text] : {std::pair{"index.html", &html}, std::pair{"app.js", &app},
                                   std::pair{"panel.js", &panel}, std::pair{"seal.js", &seal},
                                   std::pair{"style.css", &style}}) {
    for (std::sregex_iterator it(text->begin(), text->end(), address), end; it != end; ++it) {
      addresses.push_back(std::string(name) + " " + it->str());
    }
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"app.js https://ntfy.sh"}));
  EXPECT_NE(app.find(R"(DEFAULT_RELAY = "https://ntfy.sh";)"), std::string::npos);

  // Texts from the relay and the laptop reach the screen as text only.
  for (const char* html_sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("}) {
    for (const std::string* script : {&app, &panel, &seal}) {
      EXPECT_EQ(script->find(html_sink), std::string::npos) << html_sink;
    }
  }
}

}  // namespace
}  // namespace lw
