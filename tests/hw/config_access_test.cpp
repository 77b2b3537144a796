// SPDX-License-Identifier: MIT
// The three configuration paths: BIOS, ports 0xCF8/0xCFC and the ECAM window.
#include "config_access.h"

#include <gtest/gtest.h>

#include "ecam_discovery.h"
#include "hw_bench.h"
#include "platform.h"

namespace kvo::hw {
namespace {

using test::HwBench;
using Strings = std::vector<std::string>;

// 02:03.1 is a listed function with extended dwords; 05:00.0 answers every BIOS call with
// an error.
const char* const MACHINE = R"(
[machine]
bios_fail = ["05:00.0"]
[acpi]
mcfg_base = 0xE0000000
[[device]]
location = "02:03.0"
vendor = 0x2C6F
device = 0x4726
[[device]]
location = "02:03.1"
vendor = 0x2C6F
device = 0x9056
config = { "0x40" = 0x11223344, "0x100" = 0xA5A5A5A5, "0xFFC" = 0x5A5A5A5A }
[[device]]
location = "05:00.0"
vendor = 0x2C6F
device = 0x2350
)";

// There is no [acpi] section and so no mcfg_base, which leaves the search for the window with
// nothing to find.
const char* const MACHINE_WITHOUT_MCFG = R"(
[[device]]
location = "02:03.1"
vendor = 0x2C6F
device = 0x9056
)";

TEST(BiosPath, ReadsPresentAbsentAndFailingFunctions) {
  HwBench bench(MACHINE);
  std::uint32_t value = 0;
  // Dword 0 holds the device id in its upper half and the vendor id in its lower half: 0x9056 and
  // 0x2C6F.
  EXPECT_EQ(pci_cfg_read(2, 3, 1, 0x00, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x90562C6Fu);
  EXPECT_EQ(pci_cfg_read(2, 3, 1, 0x40, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(pci_cfg_read(7, 0, 0, 0x00, value), STATUS_SUCCESS);  // nobody there
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // Reset because the previous read already left all ones; otherwise the next check could not tell
  // whether the failing call wrote its output.
  value = 0;
  EXPECT_EQ(pci_cfg_read(5, 0, 0, 0x00, value), STATUS_CONFIG_FAILED);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(pci_cfg_write(5, 0, 0, 0x40, 1), STATUS_CONFIG_FAILED);
  // The BIOS itself refuses a register that is not a multiple of 4.
  EXPECT_EQ(pci_cfg_read(2, 3, 1, 0x02, value), STATUS_CONFIG_FAILED);
  // cfg_read() returns just the value, so a failure looks the same as an absent function: all
  // ones.
  EXPECT_EQ(cfg_read(5, 0, 0, 0x00), 0xFFFFFFFFu);
}

// 0xFC is the last dword the BIOS path serves. From 0x100 on, the same call goes through the ECAM
// window.
TEST(BiosPath, WritesAndTakesOffset252ButNot256) {
  HwBench bench(MACHINE);
  EXPECT_EQ(pci_cfg_write(2, 3, 1, 0xFC, 0xCAFEF00D), STATUS_SUCCESS);
  EXPECT_EQ(cfg_read(2, 3, 1, 0xFC), 0xCAFEF00Du);
  EXPECT_EQ(bench.take_accesses(),
            (Strings{"cfg W 02:03.1 0x0fc <- 0xcafef00d", "cfg R 02:03.1 0x0fc"}));
  EXPECT_EQ(cfg_read(2, 3, 1, 0x100), 0xA5A5A5A5u);
  const Strings extended = bench.take_accesses();
  ASSERT_FALSE(extended.empty());
  // The first extended access also runs the search for the window, so just the last entry is
  // compared. Its address is 0xE0000000 + (2 << 20) + (3 << 15) + (1 << 12) + 0x100 = 0xE0219100.
  EXPECT_EQ(extended.back(), "mem R4 0x00000000e0219100");  // bus 2, slot 3, function 1
}

TEST(DirectPath, RestoresTheAddressPortAndSeesTheSameSpace) {
  HwBench bench(MACHINE);
  platform::Platform& machine = platform::current_platform();
  // A recognisable value in the address port, so that the trace and the final port read can prove
  // it was put back.
  machine.io_write_32(platform::CONFIG_ADDRESS_PORT, 0x80001234);
  (void)bench.take_accesses();

  std::uint32_t value = 0;
  EXPECT_EQ(pci_cfg_read_direct(2, 3, 1, 0x40, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(pci_cfg_write_direct(2, 3, 1, 0xFC, 0x0BADBEEF), STATUS_SUCCESS);
  // Each operation saves the address port, selects the register, moves the data and restores the
  // port. The selector is 0x80000000 | 2 << 16 | 3 << 11 | 1 << 8 | 0x40 = 0x80021940. Restoring
  // before the data access would send that access to another register.
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "io R 0x0cf8",
                                       "io W 0x0cf8 <- 0x80021940",
                                       "io R 0x0cfc",
                                       "io W 0x0cf8 <- 0x80001234",
                                       "io R 0x0cf8",
                                       "io W 0x0cf8 <- 0x800219fc",
                                       "io W 0x0cfc <- 0x0badbeef",
                                       "io W 0x0cf8 <- 0x80001234",
                                   }));
  EXPECT_EQ(machine.io_read_32(platform::CONFIG_ADDRESS_PORT), 0x80001234u);
  // Reading back through the BIOS path shows that both paths reach the same register.
  EXPECT_EQ(cfg_read(2, 3, 1, 0xFC), 0x0BADBEEFu);
  // The direct operations take the window from offset 256 on, like the BIOS ones.
  EXPECT_EQ(pci_cfg_read_direct(2, 3, 1, 0x100, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0xA5A5A5A5u);
  EXPECT_EQ(bench.take_accesses().back().substr(0, 6), "mem R4");
}

TEST(ExtendedPath, ReadsAndWritesThroughTheWindow) {
  HwBench bench(MACHINE);
  std::uint32_t value = 0;
  EXPECT_EQ(ecam_cfg_read(2, 3, 1, 0x00, value), STATUS_SUCCESS);  // any offset on this path
  EXPECT_EQ(value, 0x90562C6Fu);
  EXPECT_EQ(ecam_base(), 0xE0000000u);
  EXPECT_EQ(ecam_cfg_read(2, 3, 1, 0xFFC, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x5A5A5A5Au);
  EXPECT_EQ(pci_cfg_write(2, 3, 1, 0x104, 0x01020304), STATUS_SUCCESS);
  EXPECT_EQ(cfg_read(2, 3, 1, 0x104), 0x01020304u);
  (void)bench.take_accesses();
  // The base was found by the calls above and is kept, so this read costs a single memory access.
  EXPECT_EQ(ecam_cfg_read(2, 3, 1, 0x100, value), STATUS_SUCCESS);
  EXPECT_EQ(bench.take_accesses(), Strings{"mem R4 0x00000000e0219100"});  // no new search
}

TEST(ExtendedPath, RefusedOffsetsLeaveTheOutputAndStartNoSearch) {
  HwBench bench(MACHINE);
  // 258 is misaligned; 0x1000 and above would reach the next function's space.
  for (std::uint16_t offset : {0x102, 0x103, 0x1000, 0x1FFC, 0xFFFC}) {
    // Set again for each offset. A bad offset leaves the output alone, unlike a failed,
    // unsupported or bad-slot read, which sets it to all ones.
    std::uint32_t value = 0x12345678;
    EXPECT_EQ(pci_cfg_read(2, 3, 1, offset, value), STATUS_BAD_OFFSET) << offset;
    EXPECT_EQ(value, 0x12345678u) << offset;
    EXPECT_EQ(pci_cfg_read_direct(2, 3, 1, offset, value), STATUS_BAD_OFFSET) << offset;
    EXPECT_EQ(value, 0x12345678u) << offset;
    EXPECT_EQ(pci_cfg_write(2, 3, 1, offset, 0), STATUS_BAD_OFFSET) << offset;
    EXPECT_EQ(ecam_cfg_write(2, 3, 1, offset, 0), STATUS_BAD_OFFSET) << offset;
  }
  // The offset is checked before the window is looked for, so a refused call does not trigger
  // discovery.
  EXPECT_EQ(ecam_base(), ECAM_NOT_PROBED);
  EXPECT_TRUE(bench.take_accesses().empty());
}

TEST(ExtendedPath, WithoutMcfgSearchesOnceAndAnswersUnsupported) {
  HwBench bench(MACHINE_WITHOUT_MCFG);
  std::uint32_t value = 0;
  EXPECT_EQ(pci_cfg_read(2, 3, 1, 0x100, value), STATUS_UNSUPPORTED);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(ecam_base(), ECAM_NOT_FOUND);
  EXPECT_FALSE(bench.take_accesses().empty());  // the search ran
  value = 0;
  // Offset 0 is within the BIOS path's reach, yet the window path reports unsupported instead of
  // falling back to it.
  EXPECT_EQ(ecam_cfg_read(2, 3, 1, 0x00, value), STATUS_UNSUPPORTED);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(pci_cfg_write_direct(2, 3, 1, 0x100, 1), STATUS_UNSUPPORTED);
  EXPECT_TRUE(bench.take_accesses().empty());  // and did not run again
}

TEST(AllPaths, RefuseSlotsAbove31AndFunctionsAbove7) {
  HwBench bench(MACHINE);
  struct Case {
    std::uint8_t slot, function;
    std::uint16_t offset;
  };
  using Read =
      StatusCode (*)(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t&);
  using Write =
      StatusCode (*)(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t);
  // The three paths share their signatures, so the same bad locations run through each of them,
  // reads and writes at the same index.
  const Read reads[] = {pci_cfg_read, pci_cfg_read_direct, ecam_cfg_read};
  const Write writes[] = {pci_cfg_write, pci_cfg_write_direct, ecam_cfg_write};
  // 32 and 8 are the first values past the valid ranges. The cases at 0x100 repeat the check where
  // the BIOS and port operations would switch to the window.
  for (const Case c : {Case{32, 0, 0x00}, Case{0, 8, 0x40}, Case{0xFF, 0xFF, 0x00},
                       Case{32, 0, 0x100}, Case{3, 9, 0x100}}) {
    for (int path = 0; path < 3; ++path) {
      std::uint32_t value = 0;
      EXPECT_EQ(reads[path](2, c.slot, c.function, c.offset, value), STATUS_BAD_VALUE)
          << path << " slot " << int{c.slot} << " function " << int{c.function};
      EXPECT_EQ(value, 0xFFFFFFFFu);
      EXPECT_EQ(writes[path](2, c.slot, c.function, c.offset, 0), STATUS_BAD_VALUE);
    }
  }
  // Slot 32 would have been slot 0 of the next bus, function 8 slot 1: none was reached.
  EXPECT_TRUE(bench.take_accesses().empty());
}

}  // namespace
}  // namespace kvo::hw
