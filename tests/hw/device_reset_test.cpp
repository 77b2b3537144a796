// SPDX-License-Identifier: MIT
// The reset sequence of both variants, and which chips the handler resets.
#include "device_reset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config_access.h"
#include "hw_bench.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

using test::HwBench;
using Strings = std::vector<std::string>;

// 02:00.0 a local-bus chip with control register 0x6C, 02:01.0 one with control register
// 0x50, both with BAR 0 at 0xFE000000 / 0xFE001000; 02:02.0 one with BAR 0 unassigned.
// Dword 0x04 has bit 29 (a status error bit) set on 02:00.0.
const char* const MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
registers = { "0xE8" = 0x101 }
config = { "0x04" = 0x20000006, "0x3C" = 0x10B, "0x44" = 0xFFFF, "0x48" = 0xFFFFFF }
[[device]]
location = "02:01.0"
vendor = 0x2C6F
device = 0x4712
model = "local-bus"
control_register = 0x50
bars = [ { size = 0x200, address = 0xFE001000 } ]
registers = { "0x4C" = 0xFFF }
config = { "0x04" = 0x00000006, "0x3C" = 0x20A, "0x44" = 0x8001, "0x48" = 0xC20001 }
[[device]]
location = "02:02.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
)";

// Appends an entry for bus 2 and the given slot. The function number is left as append_new sets
// it, and the traces below show it as 0. The chip type is the caller's choice and need not match
// the device id in MACHINE, so one simulated function can stand for several chips. The returned
// reference points into the list, so the list has to outlive it.
DeviceEntry& add_entry(DeviceList& list, std::uint8_t slot, ChipType type) {
  DeviceEntry& e = *list.append_new();
  e.locator.bus = 2;
  e.locator.slot = slot;
  e.chip_type = type;
  e.port_number = PORT_NUMBER_NOT_READ;
  return e;
}

// Compares the whole trace, reads included, so an added, dropped or reordered access fails the
// test. All values to be kept are read before the first pulse, and the restoring writes come after
// the last one. Register 0xE8 is read a second time after the pulses, just before it is written
// back.
TEST(DeviceReset, VariantAWithBit28SavesAndRestoresTheChipConfiguration) {
  HwBench bench(MACHINE);
  // A patched dword answers each 4-byte read with this value, whatever has been written meanwhile.
  // The sequence reads the register once and drops bits 30 and 29, so 0x700000AB becomes
  // 0x100000AB. Setting bit 30 on that gives the first pulse, 0x500000AB, and setting bit 29 gives
  // the second, 0x300000AB.
  bench.patch_dword(0xFE00006C, 0x700000AB);  // bits 30, 29 and 28 read set
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 0, 0x4726);
  EXPECT_EQ(reset_local_bus_chip(chip, ResetVariant::A), STATUS_SUCCESS);
  // The status dword is written back as read, because PCI status error bits are cleared by writing
  // a one to them. Bits 30 and 29 are each raised, held for a wait and lowered again, 100000
  // microseconds for the first and 10000 for the second.
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "cfg R 02:00.0 0x010",
                                       "cfg R 02:00.0 0x004",  // memory decoding on
                                       "cfg R 02:00.0 0x004",
                                       "cfg W 02:00.0 0x004 <- 0x20000006",
                                       "mem R4 0x00000000fe0000e8",
                                       "mem R4 0x00000000fe00006c",
                                       "cfg R 02:00.0 0x03c",
                                       "cfg R 02:00.0 0x048",
                                       "cfg R 02:00.0 0x044",
                                       "mem W4 0x00000000fe00006c <- 0x500000ab",
                                       "wait 100000",
                                       "mem W4 0x00000000fe00006c <- 0x100000ab",
                                       "mem W4 0x00000000fe00006c <- 0x300000ab",
                                       "wait 10000",
                                       "mem W4 0x00000000fe00006c <- 0x100000ab",
                                       "mem R4 0x00000000fe0000e8",
                                       "mem W4 0x00000000fe0000e8 <- 0x00000101",
                                       "cfg W 02:00.0 0x03c <- 0x0000010b",
                                       "cfg W 02:00.0 0x048 <- 0x003dffff",
                                       "cfg W 02:00.0 0x044 <- 0x00007fff",
                                   }));
  EXPECT_EQ(cfg_read(2, 0, 0, 0x04), 0x00000006u);  // the error bit was cleared
  EXPECT_EQ(cfg_read(2, 0, 0, 0x3C), 0x10Bu);
  // The machine file starts this dword at 0xFFFF, and the restore drops bit 15, which leaves
  // 0x7FFF.
  EXPECT_EQ(cfg_read(2, 0, 0, 0x44), 0x7FFFu);
  // The restore masks the saved value with 0x3DFFFF: bits 23, 22 and 17 of 0xFFFFFF are written
  // back as zero.
  EXPECT_EQ(cfg_read(2, 0, 0, 0x48), 0x3DFFFFu);
}

// Variant B differs from A in three visible ways: the control register is at 0x50, register 0xE8
// is not touched, and register 0x4C is saved and put back. There is no write to config dword 0x04
// here, since this chip starts with 0x00000006 and so has no error bit to clear.
TEST(DeviceReset, VariantBWithBit28PutsBackRegister0x4C) {
  HwBench bench(MACHINE);
  bench.patch_dword(0xFE001050, 0x100000AB);
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 1, 0x4712);
  EXPECT_EQ(reset_local_bus_chip(chip, ResetVariant::B), STATUS_SUCCESS);
  // The masks on 0x48 and 0x44 are the ones variant A uses. 0xC20001 has bits 23, 22 and 17 set
  // besides bit 0, so 0x00000001 goes back; 0x8001 loses bit 15 and also becomes 1.
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "cfg R 02:01.0 0x010",
                                       "cfg R 02:01.0 0x004",  // memory decoding on
                                       "cfg R 02:01.0 0x004",
                                       "mem R4 0x00000000fe001050",
                                       "cfg R 02:01.0 0x03c",
                                       "mem R4 0x00000000fe00104c",
                                       "cfg R 02:01.0 0x048",
                                       "cfg R 02:01.0 0x044",
                                       "mem W4 0x00000000fe001050 <- 0x500000ab",
                                       "wait 100000",
                                       "mem W4 0x00000000fe001050 <- 0x100000ab",
                                       "mem W4 0x00000000fe001050 <- 0x300000ab",
                                       "wait 10000",
                                       "mem W4 0x00000000fe001050 <- 0x100000ab",
                                       "cfg W 02:01.0 0x03c <- 0x0000020a",
                                       "mem W4 0x00000000fe00104c <- 0x000003ff",
                                       "cfg W 02:01.0 0x048 <- 0x00000001",
                                       "cfg W 02:01.0 0x044 <- 0x00000001",
                                   }));
  // The register started as 0xFFF and the write-back keeps the low ten bits, 0x3FF. Offset 0x4C is
  // not patched, so this read comes from the simulated chip and shows that the write arrived.
  EXPECT_EQ(local_register_read(chip, 0x4C), 0x3FFu);
}

// With bit 28 clear the config dwords 0x48 and 0x44 are not written back, while the interrupt line
// dword 0x3C still is. The three control values differ in bits 30 and 29 alone, and one expected
// list serves them all because both bits are dropped before the pulses are built.
TEST(DeviceReset, WithoutBit28OnlyControlAndInterruptLineAreWritten) {
  // The control register reads with bit 28 clear, with or without bits 30 and 29 set; the
  // pulses never leave either bit set.
  for (std::uint32_t control : {0x000000ABu, 0x600000ABu, 0x200000ABu}) {
    // Each control value gets a fresh machine, so the interrupt line, status bits and trace of one
    // round cannot leak into the next.
    HwBench bench(MACHINE);
    bench.patch_dword(0xFE00006C, control);
    // The machine file gives 0xE8 the value 0x101, whose bit 0 would add a write to the expected
    // list. The patch hides that value from 4-byte reads.
    bench.patch_dword(0xFE0000E8, 0x100);  // bit 0 clear: 0xE8 is not written back
    // Bit 29 is cleared by writing a one to it, and bit 1 keeps memory decoding on. Without this
    // step the reset would write dword 0x04 itself and the list below would need another line. The
    // take_accesses call that follows throws this setup write out of the trace.
    ASSERT_EQ(pci_cfg_write(2, 0, 0, 0x04, 0x20000002), STATUS_SUCCESS);  // clear the error
    (void)bench.take_accesses();
    DeviceList list;
    DeviceEntry& chip = add_entry(list, 0, 0x4726);
    EXPECT_EQ(reset_local_bus_chip(chip, ResetVariant::A), STATUS_SUCCESS);
    // take_writes leaves the reads out, so this list fixes the order of writes and waits but says
    // nothing about what is read.
    EXPECT_EQ(bench.take_writes(), (Strings{
                                       "mem W4 0x00000000fe00006c <- 0x400000ab",
                                       "wait 100000",
                                       "mem W4 0x00000000fe00006c <- 0x000000ab",
                                       "mem W4 0x00000000fe00006c <- 0x200000ab",
                                       "wait 10000",
                                       "mem W4 0x00000000fe00006c <- 0x000000ab",
                                       "cfg W 02:00.0 0x03c <- 0x0000010b",
                                   }))
        << std::hex << control;
  }
}

// The address of the first pulse tells the variants apart: 0x6C belongs to A and 0x50 to B.
// Finding that one line is enough here, because the tests above compare the full sequences.
TEST(DeviceReset, HandlerPicksTheVariantByChipType) {
  struct Case {
    ChipType type;
    const char* first_pulse;  // nullptr: refused and nothing touched
    StatusCode status;
  };
  // Chip types 0x4712 and 0x4721 take variant B and the other five accepted types take variant A.
  // The refused types include 0, an entry whose chip type was not set.
  const Case cases[] = {
      {0x5160, "mem W4 0x00000000fe00006c <- 0x400000ab", STATUS_SUCCESS},
      {0x4726, "mem W4 0x00000000fe00006c <- 0x400000ab", STATUS_SUCCESS},
      {0x4728, "mem W4 0x00000000fe00006c <- 0x400000ab", STATUS_SUCCESS},
      {0x4743, "mem W4 0x00000000fe00006c <- 0x400000ab", STATUS_SUCCESS},
      {0x4328, "mem W4 0x00000000fe00006c <- 0x400000ab", STATUS_SUCCESS},
      {0x4712, "mem W4 0x00000000fe000050 <- 0x400000ab", STATUS_SUCCESS},
      {0x4721, "mem W4 0x00000000fe000050 <- 0x400000ab", STATUS_SUCCESS},
      {0x2353, nullptr, STATUS_UNSUPPORTED},
      {0x2620, nullptr, STATUS_UNSUPPORTED},
      {0x2350, nullptr, STATUS_UNSUPPORTED},
      {0x3813, nullptr, STATUS_UNSUPPORTED},
      {0, nullptr, STATUS_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    HwBench bench(MACHINE);
    // Both possible control registers read 0xAB, so the pulse value is 0x400000AB whichever one
    // the handler picks and the address alone decides the case.
    bench.patch_dword(0xFE00006C, 0xAB);
    bench.patch_dword(0xFE000050, 0xAB);
    DeviceList list;
    add_entry(list, 0, c.type);
    // Value initialisation leaves slot and function at 0, which together with bus 2 names 02:00.0.
    DeviceLocator locator{};
    locator.bus = 2;
    EXPECT_EQ(device_reset_handler(list, locator), c.status) << std::hex << c.type;
    const Strings accesses = bench.take_accesses();
    if (c.first_pulse == nullptr) {
      // A refused chip type is turned away before BAR 0 is read, so not even a config read may
      // appear.
      EXPECT_TRUE(accesses.empty()) << std::hex << c.type;
    } else {
      EXPECT_NE(std::find(accesses.begin(), accesses.end(), c.first_pulse), accesses.end())
          << std::hex << c.type;
    }
  }
}

// Covers two failures at different depths: a listed chip whose registers cannot be mapped, and a
// function that the list does not hold.
TEST(DeviceReset, RefusesUnlistedFunctionsAndChipsWithoutRegisterSpace) {
  HwBench bench(MACHINE);
  DeviceList list;
  add_entry(list, 2, 0x4726);  // BAR 0 unassigned
  DeviceLocator locator{};
  locator.bus = 2;
  locator.slot = 2;
  EXPECT_EQ(device_reset_handler(list, locator), STATUS_MAP_FAILED);
  // The BAR read is the whole trace. The sequence gives up on an unassigned BAR before it looks at
  // dword 0x04 or attempts a pulse.
  EXPECT_EQ(bench.take_accesses(), Strings{"cfg R 02:02.0 0x010"});
  locator.slot = 3;
  // Slot 3 has no list entry, so the lookup fails and the hardware is left alone.
  EXPECT_EQ(device_reset_handler(list, locator), STATUS_NO_DEVICE);
  EXPECT_TRUE(bench.take_accesses().empty());
}

}  // namespace
}  // namespace kvo::hw

namespace kvo::hw {
namespace {

// The chip's software reset puts the interrupt line back to its power-on value; the reset
// sequence saves what the system programmed and writes it back after the pulses.
TEST(DeviceReset, ProgrammedInterruptLineSurvivesTheChipsOwnReset) {
  test::HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 0, 0x4726);
  // 0x105 differs from the 0x10B of the machine file, so a reverted line can be told from a
  // preserved one.
  ASSERT_EQ(pci_cfg_write(2, 0, 0, 0x3C, 0x105), STATUS_SUCCESS);

  // The bare pulse, as the chip sees it: the line reverts.
  const std::uint32_t control = local_register_read(chip, 0x6C);
  // Nothing is patched in this bench, so the write reaches the simulated chip and bit 30 triggers
  // its reset.
  ASSERT_EQ(local_register_write(chip, 0x6C, control | 0x40000000), STATUS_SUCCESS);
  EXPECT_EQ(cfg_read(2, 0, 0, 0x3C), 0x10Bu);

  // The bare pulse has just undone the setting, so it has to be programmed again before the full
  // sequence can save it.
  ASSERT_EQ(pci_cfg_write(2, 0, 0, 0x3C, 0x105), STATUS_SUCCESS);
  EXPECT_EQ(reset_local_bus_chip(chip, ResetVariant::A), STATUS_SUCCESS);
  EXPECT_EQ(cfg_read(2, 0, 0, 0x3C), 0x105u);
  EXPECT_EQ(local_register_read(chip, 0x6C) & 0x60000000, 0u);  // no pulse bit left set
}

}  // namespace
}  // namespace kvo::hw
