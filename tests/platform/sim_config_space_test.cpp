// SPDX-License-Identifier: MIT
// Configuration space of a simulated function: read-only fields, write-one-to-clear, BAR sizing,
// the PCI Express capability, the multi-function bit and model-owned dwords.
#include <gtest/gtest.h>

#include "sim_fake_model.h"

namespace kvo::sim {
namespace {

using test::machine_from;

constexpr std::uint8_t BUS = 2;
constexpr std::uint8_t DEVFN = 0;  // slot 0, function 0

std::uint32_t read(platform::Platform& machine, std::uint16_t reg, std::uint8_t devfn = DEVFN) {
  std::uint32_t value = 0x5A5A5A5A;
  EXPECT_EQ(machine.bios_read_config_dword(BUS, devfn, reg, value), platform::BIOS_SUCCESSFUL);
  return value;
}

void write(platform::Platform& machine, std::uint16_t reg, std::uint32_t value) {
  EXPECT_EQ(machine.bios_write_config_dword(BUS, DEVFN, reg, value), platform::BIOS_SUCCESSFUL);
}

constexpr const char* IDENTIFIED_CHIP = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
revision = 0xAB
class = 0x068000
subsystem_vendor = 0x1234
subsystem = 0x9056
id_register = 0x47262C6F
id_revision = 0xBA
config = { "0x3C" = 0x010B, "0xA0" = 0x3 }
)";

struct WriteCase {
  std::uint16_t reg;
  std::uint32_t initial;
  std::uint32_t after_ones;  // after writing 0xFFFFFFFF
  std::uint32_t after_zero;  // after then writing 0
};

class SimConfigWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(SimConfigWrites, KeepReadOnlyFieldsAndStorePlainDwords) {
  auto machine = machine_from(IDENTIFIED_CHIP);
  const WriteCase& c = GetParam();
  EXPECT_EQ(read(*machine, c.reg), c.initial);
  write(*machine, c.reg, 0xFFFFFFFF);
  EXPECT_EQ(read(*machine, c.reg), c.after_ones);
  write(*machine, c.reg, 0);
  EXPECT_EQ(read(*machine, c.reg), c.after_zero);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimConfigWrites,
    testing::Values(WriteCase{0x00, 0x47262C6F, 0x47262C6F, 0x47262C6F},    // vendor, device
                    WriteCase{0x04, 0x00000000, 0x0000FFFF, 0x00000000},    // command only
                    WriteCase{0x08, 0x068000AB, 0x068000AB, 0x068000AB},    // class, revision
                    WriteCase{0x0C, 0x00000000, 0xFF00FFFF, 0x00000000},    // header type kept
                    WriteCase{0x10, 0x00000000, 0x00000000, 0x00000000},    // no BAR there
                    WriteCase{0x2C, 0x90561234, 0x90561234, 0x90561234},    // subsystem
                    WriteCase{0x34, 0x00000000, 0x00000000, 0x00000000},    // capability pointer
                    WriteCase{0x3C, 0x0000010B, 0xFFFFFFFF, 0x00000000},    // preset, writable
                    WriteCase{0x40, 0x00000000, 0xFFFFFFFF, 0x00000000},    // plain storage
                    WriteCase{0xA0, 0x00000003, 0xFFFFFFFF, 0x00000000},    // preset, writable
                    WriteCase{0xE0, 0x47262C6F, 0x47262C6F, 0x47262C6F},    // id_register
                    WriteCase{0xE4, 0x000000BA, 0x000000BA, 0x000000BA}));  // id_revision

TEST(SimConfigSpace, StatusBitsClearWhenWrittenAsOne) {
  auto machine = machine_from(R"(
[[device]]
location = "02:00.0"
vendor = 1
device = 2
config = { "0x04" = 0xFA000007 }
pcie = {}
)");
  EXPECT_EQ(read(*machine, 0x04), 0xFA100007u);  // bit 20: capability list
  write(*machine, 0x04, 0x4A100002);
  EXPECT_EQ(read(*machine, 0x04), 0xB2100002u);  // 30 and 27 cleared; 25 and 20 read only
  write(*machine, 0x04, 0x80000000);
  EXPECT_EQ(read(*machine, 0x04), 0x32100000u);  // 31 cleared, command stored as 0
  write(*machine, 0x04, 0x00000000);
  EXPECT_EQ(read(*machine, 0x04), 0x32100000u);  // writing 0 clears nothing
}

struct SizingCase {
  const char* bars;
  std::vector<std::uint32_t> assigned;  // BAR dwords as the file sets them
  std::vector<std::uint32_t> sized;     // after all ones is written to each
};

class SimBarSizing : public testing::TestWithParam<SizingCase> {};

TEST_P(SimBarSizing, AllOnesReadsBackSizeMaskAndTypeBits) {
  const SizingCase& c = GetParam();
  auto machine = machine_from(std::string("[[device]]\nlocation = \"02:00.0\"\nvendor = 1\n"
                                          "device = 2\nbars = [ ") +
                              c.bars + " ]\n");
  for (std::size_t i = 0; i < c.assigned.size(); ++i) {
    const auto reg = static_cast<std::uint16_t>(0x10 + 4 * i);
    EXPECT_EQ(read(*machine, reg), c.assigned[i]) << "BAR register " << i;
    write(*machine, reg, 0xFFFFFFFF);
    EXPECT_EQ(read(*machine, reg), c.sized[i]) << "BAR register " << i;
  }
  for (std::size_t i = 0; i < c.assigned.size(); ++i) {
    const auto reg = static_cast<std::uint16_t>(0x10 + 4 * i);
    write(*machine, reg, c.assigned[i]);
    EXPECT_EQ(read(*machine, reg), c.assigned[i]) << "BAR register " << i << " restored";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimBarSizing,
    testing::Values(
        SizingCase{"{ size = 0x200, address = 0xFE000000 }", {0xFE000000}, {0xFFFFFE00}},
        SizingCase{"{ size = 0x100000, address = 0xE0000000, prefetchable = true }",
                   {0xE0000008},
                   {0xFFF00008}},
        SizingCase{"{ size = 0x100, address = 0xE000, type = \"io\" }", {0xE001}, {0xFFFFFF01}},
        SizingCase{"{ size = 0x4000, address = 0x2_0000_4000, type = \"mem64\" }, { size = 16 }",
                   {0x00004004, 0x00000002, 0x00000000},
                   {0xFFFFC004, 0xFFFFFFFF, 0xFFFFFFF0}},
        SizingCase{"{ size = 0x200000000, type = \"mem64\", prefetchable = true }",
                   {0x0000000C, 0x00000000},
                   {0x0000000C, 0xFFFFFFFE}},
        // BAR registers the file does not list are not implemented: they read 0.
        SizingCase{"{ size = 16 }", {0, 0, 0, 0, 0, 0}, {0xFFFFFFF0, 0, 0, 0, 0, 0}}));

TEST(SimConfigSpace, BuildsThePciExpressCapability) {
  auto machine = machine_from(R"(
[[device]]
location = "02:00.0"
vendor = 1
device = 2
pcie = { port_type = 6, port_number = 9, link_width = 8, max_payload = 512, offset = 0x50 }
)");
  EXPECT_EQ(read(*machine, 0x34), 0x50u);
  EXPECT_EQ(read(*machine, 0x04) & (1u << 20), 1u << 20);
  const std::uint32_t header = read(*machine, 0x50);
  EXPECT_EQ(header & 0xFF, 0x10u);                     // capability ID
  EXPECT_EQ((header >> 8) & 0xFF, 0u);                 // last in the list
  EXPECT_EQ((header >> 20) & 0xF, 6u);                 // Device/Port Type
  EXPECT_EQ((read(*machine, 0x58) >> 5) & 7, 2u);      // Device Control Max_Payload_Size: 512
  EXPECT_EQ(read(*machine, 0x5C) >> 24, 9u);           // Link Capabilities port number
  EXPECT_EQ((read(*machine, 0x60) >> 20) & 0x3F, 8u);  // Link Status negotiated width
  write(*machine, 0x58, 0);
  EXPECT_EQ((read(*machine, 0x58) >> 5) & 7, 2u);  // the capability is read only
}

TEST(SimConfigSpace, WithoutPcieThereIsNoCapabilityList) {
  auto machine = machine_from("[[device]]\nlocation = \"02:00.0\"\nvendor = 1\ndevice = 2\n");
  EXPECT_EQ(read(*machine, 0x34), 0u);
  EXPECT_EQ(read(*machine, 0x04) & (1u << 20), 0u);
  EXPECT_EQ(read(*machine, 0xE0), 0u);  // no id_register: reads 0
}

TEST(SimConfigSpace, WithoutPcieAPresetPointerLeadsToCapabilitiesOfTheFile) {
  // A capability list that loops back on itself, as a faulty board might present it.
  auto machine = machine_from(R"(
[[device]]
location = "02:00.0"
vendor = 1
device = 2
config = { "0x34" = 0x40, "0x40" = 0x4401, "0x44" = 0x4005 }
)");
  EXPECT_EQ(read(*machine, 0x34), 0x40u);
  EXPECT_EQ(read(*machine, 0x40), 0x4401u);
  EXPECT_EQ(read(*machine, 0x44), 0x4005u);
  write(*machine, 0x34, 0);
  EXPECT_EQ(read(*machine, 0x34), 0x40u);  // the pointer stays read only
}

TEST(SimConfigSpace, MultiFunctionBitOnFunctionZero) {
  auto machine = machine_from(R"(
[[device]]
location = "02:00.0"
vendor = 1
device = 2
[[device]]
location = "02:00.3"
vendor = 1
device = 3
[[device]]
location = "02:01.0"
vendor = 1
device = 4
header_type = 1
[[device]]
location = "02:02.0"
vendor = 1
device = 5
multifunction = true
)");
  const auto header_type = [&](std::uint8_t devfn) {
    return (read(*machine, 0x0C, devfn) >> 16) & 0xFF;
  };
  EXPECT_EQ(header_type(0x00), 0x80u);  // slot 0 lists two functions
  EXPECT_EQ(header_type(0x03), 0x00u);
  EXPECT_EQ(header_type(0x08), 0x01u);  // single function bridge
  EXPECT_EQ(header_type(0x10), 0x80u);  // multifunction = true
}

TEST(SimConfigSpace, ModelOwnedDwordsAndRestoreThroughTheHost) {
  test::FakeModels models;
  auto machine = machine_from(R"(
[[device]]
location = "02:00.0"
vendor = 1
device = 2
model = "switch"
config = { "0x84" = 0x11111111, "0x3C" = 0x0000010B }
)",
                              models.factory());
  ASSERT_EQ(models.made.size(), 1u);
  test::FakeModel& model = *models.made[0];
  EXPECT_EQ(read(*machine, 0x84), 0x0BADCAFEu);  // the model answers, not the preset
  write(*machine, 0x84, 0x12345678);
  EXPECT_EQ(model.owned_value, 0x12345678u);

  write(*machine, 0x3C, 0x0000FFFF);
  EXPECT_EQ(read(*machine, 0x3C), 0x0000FFFFu);
  write(*machine, test::FakeModel::RESTORE_TRIGGER, 1);
  EXPECT_EQ(read(*machine, 0x3C), 0x0000010Bu);  // back to the initial value
}

}  // namespace
}  // namespace kvo::sim
