// SPDX-License-Identifier: MIT
// The machine-file loader: every key with its default, and one message per faulty file.
#include <gtest/gtest.h>

#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::sim {
namespace {

// The tests feed small machine texts to load_machine_text, and a few files on disk to
// load_machine_file, then look at the LoadResult: desc is set on success, and on failure it is
// empty while error says where and why. Good texts show that written values arrive and that
// left-out keys get defaults; faulty ones run through one parameterised test whose table pairs
// each text with its exact message. This first text gives many keys a value other than the
// default, such as access_ns 250 against 1000, so that a key the loader skips shows up as a wrong
// value.
constexpr const char* DESIGN_EXAMPLE = R"(
[machine]
access_ns = 250
config_access_ns = 300
io_access_ns = 0
bios = false
bios_fail = ["03:00.0", "1f:1f.7"]

[acpi]
rsdp = 0xF6A20
mcfg_base = 0xE0000000
other_tables = 2
rsdt_length = 40
xsdt_only = true

[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
revision = 0xAB
subsystem_vendor = 0x2C6F
subsystem = 0x9056
class = 0x068000
header_type = 0
multifunction = true
id_register = 0x47262C6F
id_revision = 0xBA
config = { "0xA0" = 0x3, "0x104" = 0xFFFFFFFF }
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" },
         { size = 0x100000, address = 0x4_0000_0000, type = "mem64", prefetchable = true },
         { size = 0x100, address = 0xE000, type = "io" } ]
pcie = { port_type = 5, port_number = 3, link_width = 4, max_payload = 256, offset = 0x68 }
model = "local-bus"
control_register = 0x70
registers = { "0x74" = 0x0A }
[device.eeprom]
image = "u5.bin"
size = 256
address_bits = 8
present = false
write_protect = true
write_cycle_us = 10000
stuck_busy = true
persist = false

[[device]]
location = "3:1.2"
vendor = 0x4D17
device = 0x0058
model = "p2p-bridge"
eeprom_register = 0x58
read_us = 10
write_us = 20
gate_register = 0x5C
)";

TEST(SimLoader, ReadsEveryKeyOfTheDesignExample) {
  // The second argument is the name put in front of error messages, and the third is the folder
  // that relative paths in the text start from. Only the EEPROM image depends on the folder here.
  const LoadResult result = load_machine_text(DESIGN_EXAMPLE, "m.toml", "/bench");
  // This has to be an ASSERT: it leaves the test at once, whereas an EXPECT would go on to
  // dereference an empty desc below. Streaming the error makes a failed run print the loader's own
  // message.
  ASSERT_TRUE(result.desc) << result.error;
  // The reference points into result, so result has to stay alive for as long as desc is used.
  const MachineDescription& desc = *result.desc;
  EXPECT_EQ(desc.access_ns, 250u);
  EXPECT_EQ(desc.config_access_ns, 300u);
  // A written 0 is a real value and must stay 0. It must not be taken for a missing key, which
  // would let the 250 of access_ns stand in for it.
  EXPECT_EQ(desc.io_access_ns, 0u);
  EXPECT_FALSE(desc.memory_access_ns);  // the machine takes access_ns for it
  EXPECT_FALSE(desc.bios);
  // The count is asserted before the entries are indexed, since reading past the end would be
  // undefined. The same pattern guards the devices, the BARs and the read faults further down.
  ASSERT_EQ(desc.bios_fail.size(), 2u);
  EXPECT_EQ(desc.bios_fail[0], (Location{3, 0, 0}));
  // All parts of a location are read as hex, so "1f:1f.7" is bus 31, slot 31, function 7. Slot
  // 0x1f and function 7 are the highest allowed; the error table holds the first refused values,
  // slot 0x20 and function 8.
  EXPECT_EQ(desc.bios_fail[1], (Location{0x1F, 0x1F, 7}));

  ASSERT_TRUE(desc.acpi);
  // The address has to be 16-byte aligned, which 0xF6A20 is because its last hex digit is 0. The
  // error table has 0xF0008 as the refused counterpart.
  EXPECT_EQ(desc.acpi->rsdp, 0xF6A20u);
  // Only non-zero multiples of 0x10000000 are accepted, and 0xE0000000 is 14 of them. The memory
  // BARs of this text must also stay clear of the ECAM window that starts here, or the load would
  // fail with an overlap.
  EXPECT_EQ(desc.acpi->mcfg_base, 0xE0000000u);
  EXPECT_EQ(desc.acpi->other_tables, 2u);
  EXPECT_EQ(desc.acpi->rsdt_length, 40u);
  EXPECT_TRUE(desc.acpi->xsdt_only);

  // Devices keep the order of their [[device]] tables, which is why index 0 is the chip at 02:00.0
  // and index 1 the bridge at 03:01.2.
  ASSERT_EQ(desc.devices.size(), 2u);
  const DeviceDescription& chip = desc.devices[0];
  EXPECT_EQ(chip.location, (Location{2, 0, 0}));
  EXPECT_EQ(chip.vendor, 0x2C6F);
  EXPECT_EQ(chip.device, 0x4726);
  EXPECT_EQ(chip.revision, 0xAB);
  EXPECT_EQ(chip.subsystem_vendor, 0x2C6F);
  EXPECT_EQ(chip.subsystem, 0x9056);
  EXPECT_EQ(chip.class_code, 0x068000u);
  EXPECT_TRUE(chip.multifunction);
  // The value is the device ID in the upper half and the vendor ID in the lower half: 0x4726 << 16
  // | 0x2C6F = 0x47262C6F. It is a key of its own, and FillsDefaults shows that it stays unset
  // when it is left out, even though vendor and device are given.
  EXPECT_EQ(chip.id_register, 0x47262C6Fu);
  // The digits are those of revision (0xAB) swapped round, so a loader that mixed up the two keys
  // would fail here or at the revision check.
  EXPECT_EQ(chip.id_revision, 0xBA);
  // Comparing whole maps also catches an entry too many or too few. The keys are quoted strings in
  // the text and become numeric dword offsets; 0x104 shows that offsets past 0xFF are taken, up to
  // the limit of 0x1000.
  EXPECT_EQ(chip.config, (std::map<std::uint16_t, std::uint32_t>{{0xA0, 3}, {0x104, 0xFFFFFFFF}}));
  ASSERT_EQ(chip.bars.size(), 3u);
  EXPECT_EQ(chip.bars[0].size, 0x200u);
  EXPECT_EQ(chip.bars[0].address, 0xFE000000u);
  EXPECT_EQ(chip.bars[1].type, BarType::mem64);
  // The underscores in 0x4_0000_0000 are TOML digit separators, so the address is 0x400000000, or
  // 16 GiB. This needs type mem64, because a mem32 BAR must fit below 0x100000000. It is also a
  // multiple of the BAR size 0x100000, as the alignment rule demands.
  EXPECT_EQ(chip.bars[1].address, 0x400000000u);
  EXPECT_TRUE(chip.bars[1].prefetchable);
  EXPECT_EQ(chip.bars[2].type, BarType::io);
  ASSERT_TRUE(chip.pcie);
  EXPECT_EQ(chip.pcie->port_type, 5);
  EXPECT_EQ(chip.pcie->port_number, 3);
  EXPECT_EQ(chip.pcie->link_width, 4);
  EXPECT_EQ(chip.pcie->max_payload, 256u);
  EXPECT_EQ(chip.pcie->offset, 0x68);
  EXPECT_EQ(chip.model, ModelKind::local_bus);
  // A control register has to lie inside BAR 0. That BAR is 0x200 bytes here, so 0x70 fits, while
  // the error table shows 0x200 itself refused as the first offset past the end.
  EXPECT_EQ(chip.keys.control_register, 0x70);
  EXPECT_EQ(chip.registers, (std::map<std::uint32_t, std::uint32_t>{{0x74, 0x0A}}));
  ASSERT_TRUE(chip.eeprom);
  // A relative image name is joined to the folder given to the loader: "/bench" and "u5.bin" make
  // "/bench/u5.bin". An absolute name is kept as it is, which FillsDefaults checks.
  EXPECT_EQ(chip.eeprom->image, std::filesystem::path("/bench/u5.bin"));
  // The size has to suit the address width. With 6 address bits this model takes at most 64
  // addresses of 2 bytes, or 128 bytes, so 256 would be refused there; the 8 bits in the text make
  // room for it.
  EXPECT_EQ(chip.eeprom->size, 256u);
  EXPECT_FALSE(chip.eeprom->present);
  EXPECT_TRUE(chip.eeprom->write_protect);
  EXPECT_EQ(chip.eeprom->write_cycle_us, 10000u);
  EXPECT_TRUE(chip.eeprom->stuck_busy);
  EXPECT_FALSE(chip.eeprom->persist);

  const DeviceDescription& bridge = desc.devices[1];
  // The text says "3:1.2", so bus and slot may be written with a single digit. Three digits are
  // too many, as "002:00.0" in the error table shows.
  EXPECT_EQ(bridge.location, (Location{3, 1, 2}));
  EXPECT_EQ(bridge.model, ModelKind::p2p_bridge);
  EXPECT_EQ(bridge.keys.eeprom_register, 0x58);
  EXPECT_EQ(bridge.keys.read_us, 10u);
  EXPECT_EQ(bridge.keys.write_us, 20u);
  // The gate register must differ from the EEPROM register, here 0x5C against 0x58. The error
  // table refuses a gate register of 0x54 when eeprom_register is left out, so the check covers
  // the default of that key as well.
  EXPECT_EQ(bridge.keys.gate_register, 0x5C);
}

TEST(SimLoader, FillsDefaults) {
  // An empty [acpi] section and an empty pcie table still count as present: they switch the
  // feature on with default values. Leaving [acpi] out altogether gives a machine without tables,
  // as the empty-file test shows.
  const LoadResult result = load_machine_text(
      "[acpi]\n[[device]]\nlocation = \"00:00.0\"\nvendor = 1\ndevice = 2\n"
      "pcie = {}\nmodel = \"pcie-bridge\"\neeprom = { image = \"/abs/e.bin\" }\n",
      "m.toml", "/bench");
  ASSERT_TRUE(result.desc) << result.error;
  const MachineDescription& desc = *result.desc;
  EXPECT_EQ(desc.access_ns, 1000u);
  EXPECT_TRUE(desc.bios);
  ASSERT_TRUE(desc.acpi);
  EXPECT_EQ(desc.acpi->rsdp, 0xF0000u);
  EXPECT_FALSE(desc.acpi->mcfg_base);
  EXPECT_EQ(desc.acpi->other_tables, 0u);
  EXPECT_FALSE(desc.acpi->xsdt_only);
  // Unlike the index operator, at() checks its bounds, so an empty device list ends in an
  // exception that the test framework reports as a failure, not in undefined behaviour.
  const DeviceDescription& device = desc.devices.at(0);
  EXPECT_EQ(device.class_code, 0xFF0000u);
  EXPECT_EQ(device.header_type, 0);
  EXPECT_FALSE(device.id_register);
  EXPECT_FALSE(device.id_revision);
  // The capability takes 0x14 bytes, so at its default place it covers 0x68 to 0x7B. That is why
  // the error table can refuse a config preset for 0x70 on a device that only says "pcie = {}".
  EXPECT_EQ(device.pcie->offset, 0x68);
  EXPECT_EQ(device.pcie->max_payload, 128u);
  EXPECT_EQ(device.pcie->link_width, 1);
  EXPECT_EQ(device.keys.transfer_us, 1u);
  // The error table names command_us as a key of model switch, yet the default of 7 is present on
  // this pcie-bridge too. The defaults in keys are therefore no sign that a key belongs to the
  // device's model.
  EXPECT_EQ(device.keys.command_us, 7u);
  EXPECT_EQ(device.eeprom->write_cycle_us, 5000u);
  EXPECT_FALSE(device.eeprom->stuck_busy);
  EXPECT_EQ(device.keys.reported_width, 0);
  EXPECT_EQ(device.eeprom->image, std::filesystem::path("/abs/e.bin"));
  // A size that was left out stays unset in the description instead of being filled with a number,
  // so code that uses the description has to handle the missing value.
  EXPECT_FALSE(device.eeprom->size);
  EXPECT_EQ(device.eeprom->address_bytes, 2);
  EXPECT_TRUE(device.eeprom->persist);
}

TEST(SimLoader, ReadsTheFaultsOfSingleValues) {
  // Both spellings of a read fault are used: a bare offset, and a table with offset and after.
  // They end up in the same kind of entry, and the bare form gets an after of 0. Offsets 0 and
  // 0x1FF are the two ends of a 512-byte part and must both be accepted.
  const LoadResult result = load_machine_text(
      "[[device]]\nlocation = \"02:00.0\"\nvendor = 1\ndevice = 2\nvanishes_after = 700\n"
      "model = \"local-bus\"\n[device.eeprom]\nread_fails_at = [0x1FF, { offset = 6, after = 2 }]\n"
      "write_lost_at = [0, 0x10]\nstuck_bits = [{ offset = 3, mask = 0x81, value = 0x80 }]\n",
      "m.toml", "/bench");
  ASSERT_TRUE(result.desc) << result.error;
  const DeviceDescription& device = result.desc->devices.at(0);
  EXPECT_EQ(device.vanishes_after, 700u);
  const EepromDescription& part = *device.eeprom;
  ASSERT_EQ(part.read_fails_at.size(), 2u);
  EXPECT_EQ(part.read_fails_at[0].offset, 0x1FFu);  // the last byte of the default 512
  EXPECT_EQ(part.read_fails_at[0].after, 0u);
  EXPECT_EQ(part.read_fails_at[1].offset, 6u);
  EXPECT_EQ(part.read_fails_at[1].after, 2u);
  // Offset 0 is an ordinary entry and must not be dropped as if it meant "none". The vector
  // comparison also fixes the order as written.
  EXPECT_EQ(part.write_lost_at, (std::vector<std::uint32_t>{0, 0x10}));
  ASSERT_EQ(part.stuck_bits.size(), 1u);
  EXPECT_EQ(part.stuck_bits[0].offset, 3u);
  // Mask 0x81 selects bits 7 and 0, and value 0x80 gives bit 7 as one and bit 0 as zero. A value
  // may only have bits that are in its mask: 0x80 lies within 0x81, while the error table refuses
  // value 2 with mask 1.
  EXPECT_EQ(part.stuck_bits[0].mask, 0x81);
  EXPECT_EQ(part.stuck_bits[0].value, 0x80);
  // A second load without the key shows that vanishes_after is unset by default. That differs from
  // a written 0, which the range in the error table (0 to 9223372036854775807) allows.
  const LoadResult plain = load_machine_text(
      "[[device]]\nlocation = \"02:00.0\"\nvendor = 1\ndevice = 2\n", "m.toml", "/bench");
  ASSERT_TRUE(plain.desc) << plain.error;
  EXPECT_FALSE(plain.desc->devices.at(0).vanishes_after);  // stays for good
}

// Empty input is valid and must not be confused with a failed load: desc is set, with no devices
// in it and no ACPI part.
TEST(SimLoader, EmptyFileIsAMachineWithoutDevicesOrTables) {
  const LoadResult result = load_machine_text("", "m.toml", {});
  ASSERT_TRUE(result.desc) << result.error;
  EXPECT_TRUE(result.desc->devices.empty());
  EXPECT_FALSE(result.desc->acpi);
}

// One row of the error table. Both members point at string literals, which live as long as the
// program, so copying a row into the test parameter is harmless. A text may break several rules at
// once, and then the row also fixes which one is reported: a [[device]] with only a vendor lacks
// both location and device, and the message names location.
struct FaultyFile {
  const char* text;
  // The whole message, starting with the file name, line and column, so any rewording in the
  // loader needs the same edit here.
  const char* error;
};

// TEST_P needs a fixture class that carries the parameter type. It has no state, and each row of
// the table runs as a separate test.
class SimLoaderErrors : public testing::TestWithParam<FaultyFile> {};

// Lines and columns count from 1. The column is that of the key when the key is wrong and that of
// the value when the value is wrong: in "bios = 1" the value starts at column 8. A missing key has
// no place of its own, so the position is that of the table it should be in, 1:1 for a [[device]]
// on the first line.
TEST_P(SimLoaderErrors, NameFileLineAndColumn) {
  const LoadResult result = load_machine_text(GetParam().text, "m.toml", {});
  EXPECT_FALSE(result.desc);
  EXPECT_EQ(result.error, GetParam().error);
}

#define DEV "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"

// Some expected numbers are sums. A mem64 BAR takes two registers, so three of them and one mem32
// make 3 * 2 + 1 = 7, one more than header type 0 has. The PCI Express capability is 0x14 bytes
// long: at 0xD0 it ends at 0xE3 and hits id_register at 0xE0, and 0xEC is the last offset that
// still ends below 0x100. One EEPROM address byte reaches 256 bytes, so a size of 512 is refused.
// Limits are tested with the first value outside them, such as 60000001 for command_us.
INSTANTIATE_TEST_SUITE_P(
    Table, SimLoaderErrors,
    testing::Values(
        // Keys and types.
        FaultyFile{"colour = 1\n", "m.toml:1:1: unknown key \"colour\" in the machine file"},
        FaultyFile{"[machine]\nacces_ns = 5\n",
                   "m.toml:2:1: unknown key \"acces_ns\" in [machine]"},
        FaultyFile{"[machine]\nbios = 1\n",
                   "m.toml:2:8: \"bios\" must be true or false, not an integer"},
        FaultyFile{"machine = 3\n", "m.toml:1:11: \"machine\" must be a table, not an integer"},
        FaultyFile{"[machine]\naccess_ns = -1\n",
                   "m.toml:2:13: \"access_ns\" -1 is out of range (0 to 1000000000)"},
        FaultyFile{"[machine]\nbios_fail = \"03:00.0\"\n",
                   "m.toml:2:13: \"bios_fail\" must be an array, not a string"},
        FaultyFile{"[machine]\nbios_fail = [\"3:0\"]\n",
                   "m.toml:2:14: bios_fail entry \"3:0\" is not bus:slot.function in hex "
                   "(like \"02:00.0\")"},
        FaultyFile{"[device]\nlocation = \"02:00.0\"\n",
                   "m.toml:1:1: \"device\" must be written as [[device]] tables"},
        // ACPI.
        FaultyFile{"[acpi]\nrsdp = 0xF0008\n", "m.toml:2:8: rsdp 0xf0008 is not 16-byte aligned"},
        FaultyFile{"[acpi]\nmcfg_base = 0xE0100000\n",
                   "m.toml:2:13: mcfg_base 0xe0100000 is not a non-zero multiple of 0x10000000"},
        FaultyFile{"[acpi]\nother_tables = 256\n",
                   "m.toml:2:16: \"other_tables\" 256 is out of range (0 to 255)"},
        FaultyFile{"[acpi]\nxsdt = true\n", "m.toml:2:1: unknown key \"xsdt\" in [acpi]"},
        // Identity and location.
        FaultyFile{"[[device]]\nvendor = 1\n", "m.toml:1:1: \"location\" is missing in [[device]]"},
        FaultyFile{"[[device]]\nlocation = \"02:00.0\"\ndevice = 1\n",
                   "m.toml:1:1: \"vendor\" is missing in [[device]]"},
        FaultyFile{"[[device]]\nlocation = \"02:20.0\"\n",
                   "m.toml:2:12: location \"02:20.0\": slot 0x20 is above 0x1f"},
        FaultyFile{"[[device]]\nlocation = \"FF:00.0\"\n",
                   "m.toml:2:12: location \"ff:00.0\": bus 0xff is never scanned (the scan "
                   "covers buses 0 to 254)"},
        FaultyFile{"[[device]]\nlocation = \"02:00.8\"\n",
                   "m.toml:2:12: location \"02:00.8\": function 8 is above 7"},
        FaultyFile{"[[device]]\nlocation = \"002:00.0\"\n",
                   "m.toml:2:12: location \"002:00.0\" is not bus:slot.function in hex "
                   "(like \"02:00.0\")"},
        FaultyFile{DEV DEV, "m.toml:6:12: two devices at 02:00.0 (the first on line 2)"},
        FaultyFile{DEV "vendr = 1\n", "m.toml:5:1: unknown key \"vendr\" in [[device]]"},
        FaultyFile{"[[device]]\nlocation = \"02:00.0\"\nvendor = 0x10000\n",
                   "m.toml:3:10: \"vendor\" 0x10000 is out of range (0x0 to 0xffff)"},
        FaultyFile{"[[device]]\nlocation = \"02:00.0\"\nvendor = 0xFFFF\n",
                   "m.toml:3:10: vendor 0xffff is what an empty slot reads as"},
        FaultyFile{DEV "header_type = 0x80\n",
                   "m.toml:5:15: \"header_type\" 0x80 is out of range (0x0 to 0x7f)"},
        FaultyFile{DEV "class = \"bridge\"\n",
                   "m.toml:5:9: \"class\" must be an integer, not a string"},
        // BARs.
        FaultyFile{DEV "bars = [ { size = 0x300 } ]\n",
                   "m.toml:5:19: BAR 0 size 0x300 is not a power of two"},
        FaultyFile{DEV "bars = [ { size = 8 } ]\n",
                   "m.toml:5:19: BAR 0 size 0x8 does not suit its type (0x10 to 0x80000000)"},
        FaultyFile{DEV "bars = [ { size = 0x200, type = \"io\" } ]\n",
                   "m.toml:5:19: BAR 0 size 0x200 does not suit its type (0x4 to 0x100)"},
        FaultyFile{DEV "bars = [ { size = 0x200, address = 0xFE000100 } ]\n",
                   "m.toml:5:36: BAR 0 address 0xfe000100 is not aligned to its size 0x200"},
        FaultyFile{DEV "bars = [ { size = 0x1000, address = 0x100000000 } ]\n",
                   "m.toml:5:37: BAR 0 address 0x100000000 does not fit below 0x100000000"},
        FaultyFile{DEV "bars = [ { size = 0x10, address = 0x10000, type = \"io\" } ]\n",
                   "m.toml:5:35: BAR 0 address 0x10000 does not fit below 0x10000"},
        FaultyFile{DEV "bars = [ { size = 0x10, type = \"mem16\" } ]\n",
                   "m.toml:5:32: BAR type \"mem16\" is not one of mem32, mem64, io"},
        FaultyFile{DEV "bars = [ { size = 0x10, type = \"io\", prefetchable = true } ]\n",
                   "m.toml:5:53: BAR 0 is an I/O BAR and cannot be prefetchable"},
        FaultyFile{DEV "bars = [ { sise = 0x10 } ]\n",
                   "m.toml:5:12: unknown key \"sise\" in BAR 0"},
        FaultyFile{DEV "bars = [ 0x10 ]\n",
                   "m.toml:5:10: \"bars\" entries must be tables ({ size = ... })"},
        FaultyFile{DEV "bars = [ { size = 16, type = \"mem64\" }, { size = 16, type = \"mem64\" },"
                       " { size = 16, type = \"mem64\" }, { size = 16 } ]\n",
                   "m.toml:5:8: \"bars\" take 7 BAR registers; header type 0x0 has 6"},
        FaultyFile{DEV "header_type = 1\nbars = [ { size = 16 }, { size = 16 }, { size = 16 } ]\n",
                   "m.toml:6:8: \"bars\" take 3 BAR registers; header type 0x1 has 2"},
        FaultyFile{DEV "bars = [ { size = 0x200, address = 0xFE000000 } ]\n"
                       "[[device]]\nlocation = \"03:00.0\"\nvendor = 1\ndevice = 2\n"
                       "bars = [ { size = 0x1000, address = 0xFE000000 } ]\n",
                   "m.toml:10:10: BAR 0 of 03:00.0 (0xfe000000..0xfe000fff) overlaps BAR 0 of "
                   "02:00.0"},
        FaultyFile{"[acpi]\nmcfg_base = 0xE0000000\n" DEV
                   "bars = [ { size = 0x200, address = 0xE0100000 } ]\n",
                   "m.toml:7:10: BAR 0 of 02:00.0 (0xe0100000..0xe01001ff) overlaps the ECAM "
                   "window"},
        // PCI Express capability.
        FaultyFile{DEV "pcie = { offset = 0x42 }\n",
                   "m.toml:5:19: pcie offset 0x42 is not a dword offset"},
        FaultyFile{DEV "pcie = { offset = 0x3C }\n",
                   "m.toml:5:19: \"offset\" 0x3c is out of range (0x40 to 0xec)"},
        FaultyFile{DEV "pcie = { offset = 0xF0 }\n",
                   "m.toml:5:19: \"offset\" 0xf0 is out of range (0x40 to 0xec)"},
        FaultyFile{DEV "pcie = { max_payload = 384 }\n",
                   "m.toml:5:24: max_payload 384 is not one of 128, 256, 512, 1024, 2048, 4096"},
        FaultyFile{DEV "pcie = { max_payload = 8192 }\n",
                   "m.toml:5:24: \"max_payload\" 8192 is out of range (128 to 4096)"},
        FaultyFile{DEV "pcie = { port_type = 16 }\n",
                   "m.toml:5:22: \"port_type\" 16 is out of range (0 to 15)"},
        FaultyFile{DEV "pcie = { width = 4 }\n", "m.toml:5:10: unknown key \"width\" in pcie"},
        FaultyFile{DEV "id_register = 0x47262C6F\npcie = { offset = 0xD0 }\n",
                   "m.toml:6:19: the PCI Express capability at 0xd0..0xe3 overlaps id_register "
                   "(0xe0)"},
        // Configuration presets.
        FaultyFile{DEV "config = { \"0xA1\" = 1 }\n",
                   "m.toml:5:12: config \"0xA1\" is not a dword offset below 0x1000"},
        FaultyFile{DEV "config = { \"0x1000\" = 1 }\n",
                   "m.toml:5:12: config \"0x1000\" is not a dword offset below 0x1000"},
        FaultyFile{DEV "config = { \"A0\" = 1 }\n",
                   "m.toml:5:12: config \"A0\" is not a number (like \"0xA0\")"},
        FaultyFile{DEV "config = { \"0x14\" = 1 }\n",
                   "m.toml:5:12: config \"0x14\" holds BAR 1, which the machine builds"},
        FaultyFile{DEV "pcie = {}\nconfig = { \"0x70\" = 1 }\n",
                   "m.toml:6:12: config \"0x70\" holds the PCI Express capability, which the "
                   "machine builds"},
        FaultyFile{DEV "config = { \"0x0C\" = 0x00804010 }\n",
                   "m.toml:5:12: config \"0x0C\" holds header_type in bits 23:16, which the "
                   "machine builds"},
        FaultyFile{DEV "config = { \"0xE0\" = 1 }\n",
                   "m.toml:5:12: config \"0xE0\" holds id_register, which the machine builds"},
        FaultyFile{DEV "config = { \"0xA0\" = 0x100000000 }\n",
                   "m.toml:5:21: config \"0xA0\" 0x100000000 is out of range (0x0 to 0xffffffff)"},
        // Models.
        FaultyFile{DEV "model = \"usb\"\n",
                   "m.toml:5:9: model \"usb\" is not one of none, local-bus, switch, pcie-bridge, "
                   "p2p-bridge"},
        FaultyFile{DEV "model = \"local-bus\"\ncommand_us = 2\n",
                   "m.toml:6:1: \"command_us\" is a key of model switch, not of model "
                   "local-bus"},
        // Keys of earlier machine files name what took their place.
        FaultyFile{DEV "model = \"switch\"\ncommand_polls = 2\n",
                   "m.toml:6:1: \"command_polls\" is no longer a key: use \"command_us\" (the "
                   "virtual time one controller command takes, in microseconds)"},
        FaultyFile{DEV "model = \"pcie-bridge\"\ntransfer_polls = 2\n",
                   "m.toml:6:1: \"transfer_polls\" is no longer a key: use \"transfer_us\" (the "
                   "virtual time one SPI byte takes, in microseconds)"},
        FaultyFile{DEV "model = \"local-bus\"\neeprom = { size = 512, busy_polls = 3 }\n",
                   "m.toml:6:24: \"busy_polls\" is no longer a key: use \"write_cycle_us\" (the "
                   "virtual time one write cycle takes, in microseconds)"},
        FaultyFile{DEV "model = \"switch\"\ncommand_us = 60000001\n",
                   "m.toml:6:14: \"command_us\" 60000001 is out of range (0 to 60000000)"},
        FaultyFile{"[machine]\nmemory_access_ns = 1000000001\n",
                   "m.toml:2:20: \"memory_access_ns\" 1000000001 is out of range (0 to "
                   "1000000000)"},
        FaultyFile{DEV "model = \"p2p-bridge\"\nflagged = true\n",
                   "m.toml:6:1: \"flagged\" is a key of model switch and pcie-bridge, not of "
                   "model p2p-bridge"},
        FaultyFile{DEV "control_register = 0x6C\n",
                   "m.toml:5:1: \"control_register\" is a key of model local-bus, not of a "
                   "device without model"},
        FaultyFile{DEV "model = \"local-bus\"\nbars = [ { size = 0x200 } ]\n"
                       "control_register = 0x200\n",
                   "m.toml:7:20: control_register 0x200 lies outside BAR 0 (size 0x200)"},
        FaultyFile{DEV "model = \"local-bus\"\nbars = [ { size = 0x100, type = \"io\" } ]\n",
                   "m.toml:1:1: model local-bus decodes its registers through BAR 0, which must "
                   "be a memory BAR"},
        FaultyFile{DEV "model = \"pcie-bridge\"\nreported_width = 4\n",
                   "m.toml:6:18: \"reported_width\" 4 is out of range (0 to 3)"},
        FaultyFile{DEV "model = \"p2p-bridge\"\neeprom_register = 0x56\n",
                   "m.toml:6:19: \"eeprom_register\" 0x56 is not a dword offset"},
        FaultyFile{DEV "model = \"p2p-bridge\"\ngate_register = 0x54\n",
                   "m.toml:6:17: gate_register 0x54 is the eeprom_register"},
        FaultyFile{DEV "registers = { \"0x74\" = 1 }\n", "m.toml:1:1: \"registers\" needs a model"},
        FaultyFile{DEV "model = \"switch\"\nregisters = { \"0x262\" = 1 }\n",
                   "m.toml:6:15: registers \"0x262\" is not a dword offset (like \"0x74\")"},
        // EEPROM part.
        FaultyFile{DEV "eeprom = { size = 128 }\n", "m.toml:1:1: \"eeprom\" needs a model"},
        FaultyFile{DEV "model = \"local-bus\"\neeprom = { address_bits = 7 }\n",
                   "m.toml:6:27: address_bits 7 is not 6 or 8"},
        FaultyFile{DEV "model = \"local-bus\"\neeprom = { address_bits = 9 }\n",
                   "m.toml:6:27: \"address_bits\" 9 is out of range (6 to 8)"},
        FaultyFile{DEV "model = \"pcie-bridge\"\neeprom = { address_bytes = 4 }\n",
                   "m.toml:6:28: \"address_bytes\" 4 is out of range (1 to 3)"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { address_bits = 6 }\n",
                   "m.toml:6:12: \"address_bits\" is a key of model local-bus, not of model "
                   "switch"},
        FaultyFile{DEV "model = \"local-bus\"\neeprom = { address_bits = 6, size = 256 }\n",
                   "m.toml:6:37: eeprom size 256 does not suit model local-bus (a multiple of 2 "
                   "up to 128)"},
        FaultyFile{DEV "model = \"local-bus\"\neeprom = { address_bytes = 1 }\n",
                   "m.toml:6:12: \"address_bytes\" is a key of model pcie-bridge or switch, not "
                   "of model local-bus"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { address_bytes = 1, size = 512 }\n",
                   "m.toml:6:38: eeprom size 512 does not suit model switch (a multiple of 4 "
                   "up to 256)"},
        FaultyFile{DEV "model = \"pcie-bridge\"\neeprom = { page_size = 24 }\n",
                   "m.toml:6:24: page_size 24 is not a power of two"},
        FaultyFile{DEV "model = \"pcie-bridge\"\neeprom = { page_size = 512 }\n",
                   "m.toml:6:24: \"page_size\" 512 is out of range (1 to 256)"},
        FaultyFile{DEV "model = \"p2p-bridge\"\neeprom = { page_size = 8 }\n",
                   "m.toml:6:12: \"page_size\" is a key of model pcie-bridge or switch, not "
                   "of model p2p-bridge"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { size = 1022 }\n",
                   "m.toml:6:19: eeprom size 1022 does not suit model switch (a multiple of 4 "
                   "up to 65536)"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { image = \"\" }\n",
                   "m.toml:6:20: eeprom image names no file"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { wp = true }\n",
                   "m.toml:6:12: unknown key \"wp\" in eeprom"},
        // Faults of single values.
        FaultyFile{DEV
                   "model = \"local-bus\"\neeprom = { size = 256, read_fails_at = [0, 0x100] }\n",
                   "m.toml:6:44: read_fails_at[1] 0x100 lies past the EEPROM's end (256 bytes)"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { read_fails_at = 4 }\n",
                   "m.toml:6:28: \"read_fails_at\" must be an array, not an integer"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { write_lost_at = [\"4\"] }\n",
                   "m.toml:6:29: write_lost_at[0] must be an integer, not a string"},
        FaultyFile{DEV "model = \"pcie-bridge\"\neeprom = { address_bytes = 1, size = 256, "
                       "write_lost_at = [256] }\n",
                   "m.toml:6:60: write_lost_at[0] 0x100 lies past the EEPROM's end (256 bytes)"},
        FaultyFile{
            DEV "model = \"p2p-bridge\"\neeprom = { read_fails_at = [{ offset = 2, aftr = 1 }] }\n",
            "m.toml:6:43: unknown key \"aftr\" in read_fails_at[0]"},
        FaultyFile{DEV "model = \"p2p-bridge\"\neeprom = { read_fails_at = [{ after = 1 }] }\n",
                   "m.toml:6:29: \"offset\" is missing in read_fails_at[0]"},
        FaultyFile{
            DEV
            "model = \"p2p-bridge\"\neeprom = { read_fails_at = [{ offset = 2, after = -1 }] }\n",
            "m.toml:6:51: \"after\" -1 is out of range (0 to 9223372036854775807)"},
        FaultyFile{
            DEV "model = \"switch\"\neeprom = { stuck_bits = [3] }\n",
            "m.toml:6:26: stuck_bits[0] must be a table ({ offset = N, mask = M, value = V })"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { stuck_bits = [{ offset = 3, mask = 1 }] }\n",
                   "m.toml:6:26: \"value\" is missing in stuck_bits[0]"},
        FaultyFile{
            DEV
            "model = \"switch\"\neeprom = { stuck_bits = [{ offset = 3, mask = 1, value = 2 }] }\n",
            "m.toml:6:58: stuck_bits[0] value 0x2 sets bits outside its mask 0x1"},
        FaultyFile{DEV "model = \"switch\"\neeprom = { stuck_bits = [{ offset = 3, mask = 0x100, "
                       "value = 0 }] }\n",
                   "m.toml:6:47: \"mask\" 0x100 is out of range (0x1 to 0xff)"},
        FaultyFile{
            DEV "model = \"switch\"\neeprom = { stuck_bits = [{ offset = 0x4000, mask = 1, "
                "value = 0 }] }\n",
            "m.toml:6:37: stuck_bits[0] offset 0x4000 lies past the EEPROM's end (16384 bytes)"},
        FaultyFile{DEV "vanishes_after = -1\n",
                   "m.toml:5:18: \"vanishes_after\" -1 is out of range (0 to 9223372036854775807)"},
        FaultyFile{DEV "vanishes_after = \"soon\"\n",
                   "m.toml:5:18: \"vanishes_after\" must be an integer, not a string"}));

#undef DEV

TEST(SimLoader, KeepsTheParsersOwnLineAndColumn) {
  const LoadResult result = load_machine_text("[machine]\naccess_ns = = 3\n", "m.toml", {});
  EXPECT_FALSE(result.desc);
  // Calling rfind with position 0 can only match at the very start, so this is a "starts with"
  // test. The words after the prefix belong to the parser and are deliberately not fixed here.
  EXPECT_EQ(result.error.rfind("m.toml:2:13: ", 0), 0u) << result.error;
  EXPECT_EQ(result.line, 2u);
  EXPECT_EQ(result.column, 13u);
  // The message is the file name, line, column and reason put together, so a caller can use the
  // parts without taking the text apart again.
  EXPECT_EQ(result.error, "m.toml:2:13: " + result.reason);
}

TEST(SimLoader, FileRelativePathsAndUnreadableFiles) {
  test::TempDir dir;
  test::write_file(dir / "m.toml",
                   "[[device]]\nlocation = \"00:01.0\"\nvendor = 1\ndevice = 2\n"
                   "model = \"switch\"\neeprom = { image = \"images/e.bin\" }\n");
  // No folder is passed this time. The image path checked below shows that relative names start
  // from the folder of the machine file, not from the working directory of the process.
  const LoadResult loaded = load_machine_file(dir / "m.toml");
  ASSERT_TRUE(loaded.desc) << loaded.error;
  EXPECT_EQ(loaded.desc->source, dir / "m.toml");
  EXPECT_EQ(loaded.desc->devices.at(0).eeprom->image, dir.path() / "images/e.bin");

  const LoadResult missing = load_machine_file(dir / "absent.toml");
  EXPECT_FALSE(missing.desc);
  // There is no position in front of this message, because nothing was parsed. The part in
  // brackets is the system's text for a missing file, so it depends on the platform's wording.
  EXPECT_EQ(missing.error, "cannot read the file (No such file or directory)");
  EXPECT_EQ(missing.line, 0u);

  // A folder gets a message of its own. On Linux a folder can be opened for reading and fails only
  // when it is read, so a successful open alone does not prove that there is a file.
  EXPECT_EQ(load_machine_file(dir.path()).error, "cannot read the file (it is a folder)");

  test::write_file(dir / "bad.toml", "[machine]\nbios = \"yes\"\n");
  // When loading from disk, the full path takes the place of the plain "m.toml" that the
  // text-based tests pass in; line and column follow it in the same form.
  EXPECT_EQ(load_machine_file(dir / "bad.toml").error,
            (dir / "bad.toml").string() + ":2:8: \"bios\" must be true or false, not a string");
}

}  // namespace
}  // namespace kvo::sim
