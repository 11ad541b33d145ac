// Libraries opened at run time: the helper's lookups, and the idle app, which must not
// carry the phone's HTTP and cryptography libraries until phone control is used.
#include "os/linux/loaded_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using Library = os::linux_dl::LoadedLibrary;
using Length = std::size_t (*)(const char*);

// What a pointer holds before a lookup, to see the lookup clear it.
constexpr Length kStale = [](const char*) -> std::size_t { return 0; };

TEST(LoadedLibrary, MissingLibraryResolvesNothingEvenNamesTheProcessHas) {
  // A null handle given to dlsym would search the whole process and find strlen.
  const Library absent("liblidwarden-absent.so.0");
  EXPECT_FALSE(absent.loaded());
  EXPECT_EQ(absent.symbol<Length>("strlen"), nullptr);
  Length length = kStale;
  EXPECT_FALSE(absent.resolve(length, "strlen"));
  EXPECT_EQ(length, nullptr);
}

TEST(LoadedLibrary, ResolvesTypedFunctionsAndReportsMissingNames) {
  const Library libc("libc.so.6");
  ASSERT_TRUE(libc.loaded());
  Length length = nullptr;
  ASSERT_TRUE(libc.resolve(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);
  length = kStale;
  EXPECT_FALSE(libc.resolve(length, "lidwarden_no_such_function"));
  EXPECT_EQ(length, nullptr);
}

TEST(IdleApp, MapsNeitherLibcryptoNorLibcurl) {
  test::TempDir dir;
  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  launch.env = {{"APPDATA", dir.path().string()},
                {"XDG_RUNTIME_DIR", dir.path().string()},
                {"DBUS_SESSION_BUS_ADDRESS", ""},
                {"LIDWARDEN_MACHINE", std::nullopt}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto app = os::start_child(launch, &error);
  ASSERT_TRUE(app) << error;
  // Once the heartbeat is written the engine has started and settled into its loop.
  const auto alive = dir.path() / "Lidwarden" / "alive";
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!read_file(alive) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  const auto maps = read_file("/proc/" + std::to_string(app->pid()) + "/maps");
  app->kill();
  app->wait(10s);
  ASSERT_TRUE(read_file(alive).has_value()) << app->error_output();
  ASSERT_TRUE(maps.has_value());
  ASSERT_NE(maps->find("libc.so"), std::string::npos) << "the maps were read";
  EXPECT_EQ(maps->find("libcrypto"), std::string::npos);
  EXPECT_EQ(maps->find("libssl"), std::string::npos);
  EXPECT_EQ(maps->find("libcurl"), std::string::npos);
}

}  // namespace
}  // namespace lw
