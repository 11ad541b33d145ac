// Requests through the engine loop when the simulated laptop's clock is far from the real
// one: the age of a request file is measured on the clock that stamped it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/json_file.h"
#include "settings/files.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

std::int64_t real_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EngineRequests : public test::EngineRig {
 protected:
  // Puts the machine's clock `offset` seconds away from the real one.
  void clock_at_real_plus(std::int64_t offset) {
    const std::int64_t at = real_unix_now() + offset;
    sim.change([at](OrderedJson& m) { m["clock"]["fixed_unix"] = at; });
  }
  void put_request(const std::string& id, std::int64_t real_age_seconds) {
    const auto folder = dir.path() / "requests";
    std::filesystem::create_directories(folder);
    const auto file = folder / (id + ".json");
    ASSERT_FALSE(write_atomic(file, R"({"cmd":"config","args":{}})"));
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(real_age_seconds));
  }
  bool answered(const std::string& id) { return std::filesystem::exists(dir.path() / "replies" / (id + ".json")); }
};

TEST_F(EngineRequests, FileAgesAreMeasuredOnTheRealClockWhateverTheMachineSays) {
  struct Case {
    const char* name;
    std::int64_t machine_offset;  // machine clock minus real clock
    std::int64_t real_age;        // of the request file
    bool answered;
  };
  const Case cases[] = {
      {"machine an hour ahead, fresh request", 3600, 0, true},
      {"machine a day ahead, fresh request", 86400, 1, true},
      {"machine an hour behind, fresh request", -3600, 0, true},
      {"machine an hour behind, request 61 s old", -3600, 61, false},
      {"machine an hour ahead, request 61 s old", 3600, 61, false},
  };
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_at_real_plus(c.machine_offset);
    const std::string id = "r" + std::to_string(n++);
    put_request(id, c.real_age);
    engine.run_pass(std::chrono::milliseconds(0));
    EXPECT_EQ(answered(id), c.answered);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "requests" / (id + ".json")));
  }
}

}  // namespace
}  // namespace lw
