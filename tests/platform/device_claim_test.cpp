// SPDX-License-Identifier: MIT
// Claims on a chip: one run at a time, on the Linux backend, the simulated machine and a trace.
#include <gtest/gtest.h>

#include "linux_fake_sysfs.h"
#include "platform.h"
#include "sim/sim_machine.h"

namespace kvo::test {
namespace {

constexpr std::uint8_t DEVFN_02_00_0 = 0x00;
constexpr std::uint8_t DEVFN_03_01_2 = 1 << 3 | 2;

TEST(DeviceClaim, LinuxLocksTheFunctionsConfigFileWhileTheClaimLives) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.add_function("0000:03:01.2", 0x2C6F, 0x2350);
  const auto run_a = tree.platform();
  const auto run_b = tree.platform();

  auto held = run_a->claim_device(2, DEVFN_02_00_0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run_b->claim_device(2, DEVFN_02_00_0), nullptr);  // another run's
  EXPECT_NE(run_b->claim_device(3, DEVFN_03_01_2), nullptr);  // another function is free
  EXPECT_NE(run_b->claim_device(4, DEVFN_02_00_0), nullptr);  // unlisted: nothing to hold
  held.reset();
  EXPECT_NE(run_b->claim_device(2, DEVFN_02_00_0), nullptr);
}

TEST(DeviceClaim, SimulatedMachineAndItsTraceLockTheMachineFile) {
  TempDir dir;
  write_file(dir / "bench.toml", "");
  auto run_a = platform::make_tracing_platform(
      sim::make_machine_file_platform((dir / "bench.toml").string()), (dir / "trace.txt").string());
  const auto run_b = sim::make_machine_file_platform((dir / "bench.toml").string());

  auto held = run_a->claim_device(2, DEVFN_02_00_0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run_b->claim_device(2, DEVFN_02_00_0), nullptr);
  EXPECT_EQ(run_b->claim_device(3, DEVFN_03_01_2), nullptr);  // the machine is one bench
  held.reset();
  EXPECT_NE(run_b->claim_device(2, DEVFN_02_00_0), nullptr);
}

}  // namespace
}  // namespace kvo::test
