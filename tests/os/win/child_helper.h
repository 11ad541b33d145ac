// The test binary doubles as a small child program: started with LIDWARDEN_TEST_CHILD
// set, it does one job before any test runs and exits. Tests use it to see exactly what
// a child receives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/os.h"

namespace lw::test {

// Jobs, the value of LIDWARDEN_TEST_CHILD:
//  "args"  writes each argument after the program, each followed by a NUL byte, and exits
//          with the code in LIDWARDEN_TEST_EXIT (0 when unset);
//  "env"   writes, for each argument, "NAME=value" or "NAME unset" as real_env sees it,
//          each followed by a NUL byte;
//  "oem"   writes "ERREUR : Accès refusé." and a line end in the OEM code page, as
//          schtasks does, and exits with the code in LIDWARDEN_TEST_EXIT;
//  "sleep" waits a minute (tests kill it long before);
//  "tick"  appends a byte to the file named by the first argument every 10 ms, for a
//          minute.
inline constexpr const char* kChildJobVariable = "LIDWARDEN_TEST_CHILD";

// Starts this binary as a child doing `job`, its output captured; `env` adds to the job.
std::unique_ptr<os::Child> start_helper(const std::string& job, std::vector<std::string> args = {},
                                        decltype(os::Launch::env) env = {});

// The NUL-terminated records the helper wrote.
std::vector<std::string> records_of(const std::string& output);

}  // namespace lw::test
