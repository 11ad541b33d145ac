// Real child processes for the throttling tests: copies of /bin/sleep under names of
// their own, never a real app's, so a run on a developer's laptop leaves the person's own
// chat and browser alone; rules pick them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os/os.h"
#include "support/temp_dir.h"

namespace lw::test {

// State letter and nice value from /proc/<pid>/stat, as "T 0"; "gone" when unreadable.
inline std::string state_and_nice(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "gone";
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 17) return "gone";
  return fields[0] + " " + fields[16];  // fields 3 and 19 of the line
}

struct RealApps {
  RealApps() {
    const std::string tag = std::to_string(::getpid());
    chat_name = "lwchat-" + tag;
    web_name = "lwweb-" + tag;
    chat = start_copy_of_sleep(chat_name);
    web = start_copy_of_sleep(web_name);
  }
  ~RealApps() {
    if (chat) chat->kill();
    if (web) web->kill();
  }
  std::unique_ptr<os::Child> start_copy_of_sleep(const std::string& name) {
    const auto program = dir.path() / name;
    std::filesystem::copy_file("/bin/sleep", program);
    os::Launch launch;
    launch.program = program;
    launch.args = {"3600"};
    return os::start_child(launch);
  }
  std::string chat_state() const { return state_and_nice(chat->pid()); }
  std::string web_state() const { return state_and_nice(web->pid()); }
  // The chat app paused, the browser at the weakest nice.
  bool touched() const { return chat_state().starts_with("T ") && web_state().ends_with(" 19"); }
  bool back() const { return chat_state() == "S 0" && web_state() == "S 0"; }

  TempDir dir;
  std::string chat_name, web_name;
  std::unique_ptr<os::Child> chat, web;
};

}  // namespace lw::test
