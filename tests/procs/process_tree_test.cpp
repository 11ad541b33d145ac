#include "procs/process_tree.h"

#include <gtest/gtest.h>

#include <cmath>

#include "procs/cpu_sampler.h"

namespace lw {
namespace {

ProcessInfo proc(std::uint32_t pid, std::uint32_t parent, os::FileTime start = 100, std::uint64_t cpu_ns = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = parent;
  p.start = start;
  p.cpu_time_ns = cpu_ns;
  return p;
}

TEST(ProcessTree, DescendantsTakeEachPidOnceEvenInACycle) {
  // 10 -> 11 -> 12 -> 10 is a cycle that pid reuse can report.
  const Snapshot snapshot = {proc(10, 12), proc(11, 10), proc(12, 11), proc(13, 10), proc(20, 20), proc(21, 1)};
  const ProcessTree tree(snapshot);
  EXPECT_EQ(tree.descendants(10), (std::vector<std::uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(tree.descendants(21), (std::vector<std::uint32_t>{21}));
  EXPECT_EQ(tree.descendants(99), (std::vector<std::uint32_t>{99}));
  EXPECT_EQ(tree.parent_of(20), nullptr);  // its own parent: not in the maps
  ASSERT_NE(tree.parent_of(13), nullptr);
  EXPECT_EQ(*tree.parent_of(13), 10u);
}

TEST(CpuSampler, FiguresNeedTheSameProcessAndMoreThanAFifthOfASecond) {
  CpuSampler sampler;
  EXPECT_TRUE(sampler.sample({proc(1, 0, 5, 0), proc(2, 0, 7, 0)}, 10.0).empty());  // first: no base
  // Two processors busy for 2 s; pid 2 was reused (new start): no figure for it.
  auto figures = sampler.sample({proc(1, 0, 5, 4'000'000'000), proc(2, 0, 8, 3'000'000'000)}, 12.0);
  EXPECT_NEAR(figures.at(1), 200.0, 1e-9);
  EXPECT_FALSE(figures.contains(2));
  // 0.2 s later: no figures at all, but this sample is the next base.
  EXPECT_TRUE(sampler.sample({proc(1, 0, 5, 4'100'000'000)}, 12.2).empty());
  figures = sampler.sample({proc(1, 0, 5, 4'600'000'000), proc(2, 0, 8, 0)}, 13.2);
  EXPECT_NEAR(figures.at(1), 50.0, 1e-9);
  EXPECT_FALSE(figures.contains(2));  // gone from the base sample: forgotten
  // CPU time that went back gives no figure.
  figures = sampler.sample({proc(1, 0, 5, 1)}, 15.2);
  EXPECT_FALSE(figures.contains(1));
}

TEST(CpuSampler, ListingOrderChangesNoFigure) {
  // In pid order (as Linux lists), out of order (as Windows may) and with a pid listed
  // twice, over the same machine: the same figures for the same processes.
  const std::vector<std::uint32_t> orders[] = {{3, 5, 9, 12}, {9, 3, 12, 5}, {3, 5, 5, 9, 12}};
  const auto machine = [](std::uint32_t pid, std::uint64_t tick) {
    // pid 12 is a new process at the second tick.
    return proc(pid, 1, pid == 12 && tick == 2 ? 77 : 100, pid * tick * 10'000'000ULL);
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::PrintToString(order));
    CpuSampler sampler;
    Snapshot first, second;
    for (const std::uint32_t pid : order) first.push_back(machine(pid, 1));
    for (const std::uint32_t pid : order) second.push_back(machine(pid, 2));
    sampler.sample(first, 10.0);
    const CpuFigures& figures = sampler.sample(second, 12.0);
    EXPECT_EQ(figures.size(), 3u);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t pid = order[i];
      if (pid == 12) {
        EXPECT_FALSE(figures.contains(pid));
        EXPECT_TRUE(std::isnan(figures.at_index(i)));
        continue;
      }
      EXPECT_DOUBLE_EQ(figures.at(pid), pid * 10'000'000.0 / 1e9 / 2.0 * 100.0);
      EXPECT_DOUBLE_EQ(figures.at_index(i), figures.at(pid));
    }
  }
}

}  // namespace
}  // namespace lw
