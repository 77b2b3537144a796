// SPDX-License-Identifier: MIT
// Chip identification: the table of PCI IDs, the identification register and revision codes.
#include <vector>

#include "sim_service_test.h"

namespace kvo::test {
namespace {

// Builds simulated machines from TOML text and checks which chip type and revision code the
// service gives a PCI function. One path scans a whole machine, looks entries up by location and
// compares them with a table of expected types. Another fills an entry by hand and calls the
// revision coding on it directly, so chip types can be tried without matching PCI IDs. Both read
// the same simulated hardware, which must be loaded before a scan or a direct call.
struct IdCase {
  std::uint16_t vendor;
  std::uint16_t device;
  ChipType expected;
  // Appended to the function's TOML, so a row can set the header type, the revision or
  // configuration dwords that its IDs alone do not settle.
  std::string extra = "";  // further device keys
};

// Every row of the table of PCI IDs, the rows that decide by header type, dword 0xA0 or the
// revision, and pairs the table does not hold.
std::vector<IdCase> id_cases() {
  constexpr std::uint16_t K = KVO_VENDOR_ID;
  constexpr std::uint16_t B = BRIDGE_VENDOR_ID;
  std::vector<IdCase> cases = {
      {K, 0x4712, 0x4712},
      {K, 0x1C58, 0x4712},
      {K, 0x1D47, 0x4712},
      {K, 0x4721, 0x4721},
      {K, 0x2B36, 0x4721},
      {K, 0x4726, 0x4726},
      {K, 0x0B31, 0x4726},
      {K, 0x2E19, 0x4726},
      {K, 0x7A13, 0x4726},
      {K, 0x4728, 0x4728},
      {K, 0x2F64, 0x4728},
      {K, 0x2F75, 0x4728},
      {K, 0x4743, 0x4743},
      {K, 0x0723, 0x4743},
      {K, 0x0318, 0x4743},
      {K, 0x4328, 0x4328},
      {K, 0x6E25, 0x4328},
      {K, 0x6E38, 0x4328},
      {K, 0x5160, 0x5160},
      {K, 0x5D27, 0x5160},
      {K, 0x3741, 0x3741},
      {K, 0x3762, 0x3762},
      {K, 0x3763, 0x3762},
      {K, 0x3764, 0x3762},
      {B, 0x0057, 0x3916},
      {B, 0x0058, 0x3916},
      {B, 0x0058, 0x3814, "header_type = 1\nconfig = { \"0xA0\" = 0x3 }"},
      {B, 0x0058, 0x3814, "header_type = 1\nconfig = { \"0xA0\" = 0xF3 }"},
      {B, 0x0058, 0x3802, "header_type = 1\nconfig = { \"0xA0\" = 0x4 }"},
      {B, 0x0058, 0x3802, "header_type = 1"},
      {B, 0x0059, 0x3523, "revision = 0x20"},
      {B, 0x0059, 0x3813, "revision = 0x21"},
      {B, 0x00D9, 0x3523, "revision = 0x20"},
      {B, 0x00D9, 0x3813},
      {B, 0x005B, 0x3816},
      {B, 0x005D, 0x3762},
      {B, 0x005E, 0x3762},
      {B, 0x0064, 0x3741},
      {B, 0x0065, 0x3819},
      // Not in the table: unknown device IDs, or a known device ID under another vendor.
      {K, 0x9999, 0},
      {K, 0x0057, 0},
      {B, 0x4726, 0},
      {0x8086, 0x2614, 0},
  };
  // For these device IDs the chip type code is the device ID itself, so one value serves as both
  // input and expectation.
  for (std::uint16_t own : {0x2350, 0x2351, 0x2353, 0x2614, 0x2620, 0x2621, 0x2622, 0x2631, 0x2632,
                            0x2645, 0x2646, 0x2658, 0x2659}) {
    cases.push_back({K, own, own});
  }
  return cases;
}

using ChipIdentification = SimServiceTest;

TEST_F(ChipIdentification, TypesEveryFunctionByItsPciIds) {
  const std::vector<IdCase> cases = id_cases();
  std::string machine;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Slots run from 0 to 31, so the cases spill over to the next bus: case 31 sits at 01:1F.0 and
    // case 40 at 02:08.0. The lookup below must use the same arithmetic.
    machine += device_toml(location_text(1 + i / 32, i % 32, 0), cases[i].vendor, cases[i].device,
                           cases[i].extra);
  }
  // Functions with unknown IDs are counted too: they are listed with chip type 0 and not dropped.
  ASSERT_EQ(scan(machine), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const DeviceEntry* e = entry_at(1 + i / 32, i % 32, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->chip_type, cases[i].expected)
        << std::hex << cases[i].vendor << ":" << cases[i].device << " " << cases[i].extra;
  }
}

// A register whose low half is 0x2C6F gives the type in its high half, and the revision is then
// taken as it stands. Slot 1 keeps 0x13, although the table for 0x3814 would turn that revision ID
// into 0xBA. In slot 3 the low half is 0x2C6E, so register and id_revision are both ignored and
// revision 2 comes from the PCI header.
TEST_F(ChipIdentification, IdentificationRegisterWinsOverThePciIdsAndSkipsTheRevisionTable) {
  scan(device_toml("00:01.0", 0x1234, 0x5678,
                   "id_register = 0x38142C6F\nid_revision = 0x13\nrevision = 0x02") +
       // PCI IDs of 0x4721, whose table would code revision 2 as 2; the register says 0x2350.
       device_toml("00:02.0", KVO_VENDOR_ID, 0x4721,
                   "id_register = 0x23502C6F\nid_revision = 0x10\nrevision = 0x02") +
       // Low half not the maker's vendor ID: the PCI IDs decide.
       device_toml("00:03.0", KVO_VENDOR_ID, 0x4721,
                   "id_register = 0x38142C6E\nid_revision = 0x13\nrevision = 0x02"));
  struct Expect {
    std::uint8_t slot;
    ChipType type;
    std::uint8_t revision;
  };
  for (const Expect& x :
       {Expect{1, 0x3814, 0x13}, Expect{2, 0x2350, 0x10}, Expect{3, 0x4721, 0x02}}) {
    const DeviceEntry* e = entry_at(0, x.slot, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->chip_type, x.type) << int(x.slot);
    EXPECT_EQ(e->chip_revision, x.revision) << int(x.slot);
  }
}

// One input to the revision coding and its result. Where the table has no code for a revision ID,
// the ID mostly passes through, as 0x17 does for 0x3814, but 0x3802 falls back to 0xDA and 0x4721
// to 1.
struct RevisionCase {
  ChipType chip_type;
  std::uint8_t revision_id;
  std::uint8_t expected;
  // When set, the function also gets a register file with this value at 0x74. For 0x4726 the
  // revision ID counts as well: with 0x0A in the register, 0x0B gives 0xAB and 0x0A gives 0xAA. A
  // value of 0x1234 gives its low byte, 0x34.
  std::optional<std::uint32_t> local_0x74 = std::nullopt;  // local-bus revision register
};

TEST_F(ChipIdentification, CodesTheRevisionIdByChipType) {
  const std::vector<RevisionCase> cases = {
      {0x3802, 0x12, 0xAA},
      {0x3802, 0x13, 0xDA},
      {0x3802, 0x00, 0xDA},
      {0x3813, 4, 0xBB},
      {0x3816, 4, 0xBB},
      {0x3916, 4, 0xBB},
      {0x3813, 5, 5},
      {0x3814, 0x13, 0xBA},
      {0x3814, 0x14, 0xCA},
      {0x3814, 0x15, 0xCC},
      {0x3814, 0x16, 0xDA},
      {0x3814, 0x17, 0x17},
      {0x3819, 1, 0xDA},
      {0x3819, 2, 2},
      {0x3523, 0x20, 0xAA},
      {0x3523, 0x21, 0x21},
      {0x3741, 2, 0xBB},
      {0x3762, 2, 0xBB},
      {0x3762, 3, 3},
      {0x2350, 0x10, 0xAA},
      {0x2350, 0x20, 0xBA},
      {0x2350, 0x21, 0xBB},
      {0x2350, 0x22, 0x22},
      {0x2351, 0x42, 0xAA},
      {0x5160, 0x00, 0xAA},
      {0x4712, 0x07, 0xAA},
      {0x4721, 2, 2},
      {0x4721, 3, 1},
      {0x4721, 0, 1},
      {0x4726, 0x0B, 0xAB, 0x0A},
      {0x4726, 0x1B, 0xAB, 0x0A},
      {0x4726, 0x0A, 0xAA, 0x0A},
      {0x4726, 0x0B, 0xAC, 0x0C},
      {0x4726, 0x0B, 0x34, 0x1234},
      {0x4728, 0x01, 0x55, 0x0155},
      {0x4743, 0x01, 0x07, 0x07},
      {0x4328, 0x01, 0x0A, 0x0A},
      {0x2614, 0x05, 0x05},
      {0x3900, 0x33, 0x33},
      {0, 0x44, 0x44},
  };
  for (const RevisionCase& c : cases) {
    // The byte is promoted to int, so the text is a decimal number: 0x12 is written as 18.
    std::string keys = "revision = " + std::to_string(c.revision_id);
    if (c.local_0x74) {
      keys +=
          "\nmodel = \"local-bus\"\nbars = [ { size = 0x200, address = 0xFE000000 } ]"
          "\nregisters = { \"0x74\" = " +
          std::to_string(*c.local_0x74) + " }";
    }
    // The vendor and device IDs are arbitrary here, because the chip type is set by hand below.
    load(device_toml("00:00.0", 0x1234, 0x0001, keys));
    DeviceEntry e{};
    e.chip_type = c.chip_type;
    // A value that no row expects, so a revision left unwritten cannot pass for a coded one.
    e.chip_revision = 0x99;
    service::normalize_chip_revision(e);
    EXPECT_EQ(e.chip_revision, c.expected)
        << std::hex << "type " << c.chip_type << " r " << int(c.revision_id);
  }
}

// Takes the same inputs as the first 0x4726 row above, but through a scan, which shows that the
// scan itself runs the coding and needs the chip's register file for it.
TEST_F(ChipIdentification, LocalBusChipsReadTheirRevisionCodeAtTheScan) {
  scan(device_toml("00:01.0", KVO_VENDOR_ID, 0x4726,
                   "revision = 0x0B\nmodel = \"local-bus\"\n"
                   "bars = [ { size = 0x200, address = 0xFE000000 } ]\n"
                   "registers = { \"0x74\" = 0x0A }"));
  const DeviceEntry* e = entry_at(0, 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->chip_type, 0x4726u);
  EXPECT_EQ(e->chip_revision, 0xAB);
  EXPECT_EQ(e->bars[0].access_base, 0xFE000000u);  // fetched on the way and kept
}

}  // namespace
}  // namespace kvo::test
