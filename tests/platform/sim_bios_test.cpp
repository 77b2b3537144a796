// SPDX-License-Identifier: MIT
// PCI BIOS return codes and faults, and configuration mechanism #1 on ports 0xCF8/0xCFC.
#include <gtest/gtest.h>

#include "sim_fake_model.h"

namespace kvo::sim {
namespace {

using platform::BIOS_BAD_REGISTER_NUMBER;
using platform::BIOS_FUNC_NOT_SUPPORTED;
using platform::BIOS_SUCCESSFUL;

// Both functions of 03:00 carry their own device id, so a read shows which of them answered. Keep
// the fe:1f.7 entry last: machine_from moves whichever device ends the list.
constexpr const char* DEVICES = R"(
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x4726
[[device]]
location = "03:00.1"
vendor = 0x2C6F
device = 0x4727
[[device]]
location = "fe:1f.7"
vendor = 0x2C6F
device = 0x2350
)";

// The machine file refuses bus 0xff, which the scan never reaches; the BIOS and the ports
// still serve it, so the last device moves there to try the top of the address encoding.
std::unique_ptr<SimMachine> machine_from(const std::string& text) {
  // A text that does not load marks the test as failed, yet an empty machine still comes back, so
  // callers can use the pointer without a null check.
  LoadResult loaded = load_machine_text(text, "m.toml", {});
  if (!loaded.desc) {
    ADD_FAILURE() << loaded.error;
    return build_machine(MachineDescription{});
  }
  // The move happens after loading because the loader would refuse this bus. back() needs at least
  // one device in the text.
  loaded.desc->devices.back().location.bus = 0xFF;
  return build_machine(*loaded.desc);
}

// The [machine] table goes before the devices because in TOML a key belongs to the last header
// above it: placed after DEVICES without its own header, it would land in the last device.
std::string with_machine(const std::string& machine_table) {
  return "[machine]\n" + machine_table + "\n" + DEVICES;
}
const std::string TWO_FUNCTIONS = with_machine("bios_fail = [\"03:00.1\"]");

// devfn packs the slot into the upper five bits and the function into the lower three: 0x01 is
// 00.1 and 0xFF is 1f.7. reg has 16 bits so that a case can go past the last register, as 0x100
// does.
struct BiosCase {
  const char* what;
  std::uint8_t bus;
  std::uint8_t devfn;
  std::uint16_t reg;
  std::uint8_t code;
  std::uint32_t value;  // what a successful read gives
};

class SimBiosCodes : public testing::TestWithParam<BiosCase> {};

TEST_P(SimBiosCodes, ReadAndWriteGiveTheSameCode) {
  auto machine = machine_from(TWO_FUNCTIONS);
  const BiosCase& c = GetParam();
  // The filler matches no expected value, so a read that reports success without storing anything
  // fails the comparison.
  std::uint32_t value = 0x5A5A5A5A;
  EXPECT_EQ(machine->bios_read_config_dword(c.bus, c.devfn, c.reg, value), c.code) << c.what;
  if (c.code == BIOS_SUCCESSFUL) {
    EXPECT_EQ(value, c.value) << c.what;
  }
  // The write comes second because its 0 could change what the read is to find.
  EXPECT_EQ(machine->bios_write_config_dword(c.bus, c.devfn, c.reg, 0), c.code) << c.what;
}

// Register 0 holds the device id above the vendor id: 0x4726 and 0x2C6F give 0x47262C6F. An absent
// function still succeeds and shows only as all ones. The last case fixes the order of the checks:
// register 0x01 of a function in bios_fail reports the bad register, not the refused function.
INSTANTIATE_TEST_SUITE_P(
    Table, SimBiosCodes,
    testing::Values(BiosCase{"present function", 3, 0x00, 0x00, BIOS_SUCCESSFUL, 0x47262C6F},
                    BiosCase{"last register", 3, 0x00, 0xFC, BIOS_SUCCESSFUL, 0},
                    BiosCase{"absent function", 3, 0x02, 0x00, BIOS_SUCCESSFUL, 0xFFFFFFFF},
                    BiosCase{"absent bus", 200, 0x00, 0x00, BIOS_SUCCESSFUL, 0xFFFFFFFF},
                    BiosCase{"bus 255", 0xFF, 0xFF, 0x00, BIOS_SUCCESSFUL, 0x23502C6F},
                    BiosCase{"misaligned", 3, 0x00, 0x02, BIOS_BAD_REGISTER_NUMBER, 0},
                    BiosCase{"above 0xFC", 3, 0x00, 0x100, BIOS_BAD_REGISTER_NUMBER, 0},
                    BiosCase{"listed in bios_fail", 3, 0x01, 0x00, BIOS_FUNC_NOT_SUPPORTED, 0},
                    BiosCase{"bios_fail, bad register", 3, 0x01, 0x01, BIOS_BAD_REGISTER_NUMBER,
                             0}));

// With the BIOS off, the register is not judged first: 0x02 and 0x100 get the same code as the
// valid 0x00, and so does a bus without devices.
TEST(SimBios, DisabledBiosFailsEveryCall) {
  auto machine = machine_from(with_machine("bios = false"));
  std::uint32_t value = 0;
  for (const std::uint16_t reg : {0x00, 0x02, 0x100}) {
    EXPECT_EQ(machine->bios_read_config_dword(3, 0, reg, value), BIOS_FUNC_NOT_SUPPORTED);
    EXPECT_EQ(machine->bios_write_config_dword(3, 0, reg, 0), BIOS_FUNC_NOT_SUPPORTED);
  }
  EXPECT_EQ(machine->bios_read_config_dword(9, 0, 0, value), BIOS_FUNC_NOT_SUPPORTED);
}

TEST(SimBios, FailedWriteChangesNothing) {
  auto machine = machine_from(TWO_FUNCTIONS);
  // The ports do the checking because the BIOS refuses reads of this function too.
  machine->io_write_32(0xCF8, 0x80030140);  // 03:00.1, register 0x40
  EXPECT_EQ(machine->bios_write_config_dword(3, 0x01, 0x40, 0x1234), BIOS_FUNC_NOT_SUPPORTED);
  EXPECT_EQ(machine->io_read_32(0xCFC), 0u);
}

// Fields are not masked, so a slot above 0x1F or a function above 7 would spill into its
// neighbour. For example, bus 0xFF, slot 0x1F, function 7, register 0 gives 0x80FFFF00.
std::uint32_t address(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                      std::uint8_t reg) {
  return 0x80000000u | bus << 16 | slot << 11 | function << 8 | reg;
}

TEST(SimMechanismOne, ReachesTheSameFunctionsAsTheBios) {
  auto machine = machine_from(TWO_FUNCTIONS);
  machine->io_write_32(0xCF8, address(3, 0, 1, 0x00));
  EXPECT_EQ(machine->io_read_32(0xCFC), 0x47272C6Fu);  // bios_fail does not touch the ports
  machine->io_write_32(0xCF8, address(0xFF, 0x1F, 7, 0x00));
  EXPECT_EQ(machine->io_read_32(0xCFC), 0x23502C6Fu);

  // Each direction uses its own register, so the second check cannot pass on the value left by the
  // first.
  machine->io_write_32(0xCF8, address(3, 0, 0, 0x44));
  machine->io_write_32(0xCFC, 0xCAFEF00D);
  std::uint32_t value = 0;
  ASSERT_EQ(machine->bios_read_config_dword(3, 0, 0x44, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0xCAFEF00Du);
  ASSERT_EQ(machine->bios_write_config_dword(3, 0, 0x48, 0x600DD00D), BIOS_SUCCESSFUL);
  machine->io_write_32(0xCF8, address(3, 0, 0, 0x48));
  EXPECT_EQ(machine->io_read_32(0xCFC), 0x600DD00Du);
}

TEST(SimMechanismOne, AddressPortReadsBackWhatWasWritten) {
  auto machine = machine_from(TWO_FUNCTIONS);
  EXPECT_EQ(machine->io_read_32(0xCF8), 0u);
  // The first value has the enable bit clear and the last sets every bit: the port keeps all 32
  // bits, whether or not they select a function.
  for (const std::uint32_t written : {0x12345678u, 0x80030000u, 0xFFFFFFFFu}) {
    machine->io_write_32(0xCF8, written);
    EXPECT_EQ(machine->io_read_32(0xCF8), written);
  }
}

TEST(SimMechanismOne, DisabledOrAbsentReadsAllOnesAndDropsWrites) {
  auto machine = machine_from(TWO_FUNCTIONS);
  machine->io_write_32(0xCF8, address(3, 0, 0, 0x40) & 0x7FFFFFFF);  // enable bit clear
  EXPECT_EQ(machine->io_read_32(0xCFC), 0xFFFFFFFFu);
  machine->io_write_32(0xCFC, 0x1111);
  machine->io_write_32(0xCF8, address(3, 0, 2, 0x00));  // absent function
  EXPECT_EQ(machine->io_read_32(0xCFC), 0xFFFFFFFFu);
  // Same address with the enable bit back, 0x80030040 instead of 0x00030040, to look where the
  // dropped 0x1111 would have landed.
  machine->io_write_32(0xCF8, address(3, 0, 0, 0x40));
  EXPECT_EQ(machine->io_read_32(0xCFC), 0u);          // the disabled write went nowhere
  EXPECT_EQ(machine->io_read_32(0x80), 0xFFFFFFFFu);  // any other port
}

TEST(SimMechanismOne, WorksWithTheBiosDisabled) {
  auto machine = machine_from(with_machine("bios = false"));
  machine->io_write_32(0xCF8, address(3, 0, 0, 0x00));
  EXPECT_EQ(machine->io_read_32(0xCFC), 0x47262C6Fu);
}

}  // namespace
}  // namespace kvo::sim
