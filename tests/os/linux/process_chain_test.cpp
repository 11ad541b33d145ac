// The processes above this one, read one by one, against the whole process list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "os/os.h"
#include "os/process_chain.h"

namespace lw {
namespace {

const os::ProcessInfo* find(const std::vector<os::ProcessInfo>& list, std::uint32_t pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

TEST(LinuxProcessChain, EachProcessAboveIsWhatTheSnapshotListsAndTheChainEndsWhereItsLinksDo) {
  std::vector<os::ProcessInfo> chain;
  os::visit_own_ancestors([&](const os::ProcessInfo& p) {
    chain.push_back(p);
    return true;
  });
  const auto backend = os::make_native_backend();
  const auto snapshot = backend->os().processes.snapshot();

  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain[0].pid, static_cast<std::uint32_t>(::getppid()));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const os::ProcessInfo& p = chain[i];
    SCOPED_TRACE(p.name + " " + std::to_string(p.pid));
    const os::ProcessInfo* listed = find(snapshot, p.pid);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(p.name, listed->name);
    EXPECT_EQ(p.path, listed->path);
    EXPECT_EQ(p.args, listed->args);
    EXPECT_EQ(p.same_session, listed->same_session);
    EXPECT_EQ(p.start, listed->start);
    EXPECT_EQ(p.parent, listed->parent);
    if (i + 1 < chain.size()) {
      EXPECT_EQ(chain[i + 1].pid, p.parent);
    }
  }
  EXPECT_EQ(find(snapshot, chain.back().parent), nullptr) << "the walk stopped early";

  int shown = 0;
  os::visit_own_ancestors([&](const os::ProcessInfo&) {
    ++shown;
    return false;
  });
  EXPECT_EQ(shown, 1) << "a visitor that has what it wants ends the walk";
}

}  // namespace
}  // namespace lw
