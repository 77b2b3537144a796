// SPDX-License-Identifier: MIT
// The bus scan: which functions are probed and listed, and how switch functions are grouped.
#include <vector>

#include "sim_service_test.h"

namespace kvo::test {
namespace {

constexpr std::uint16_t OTHER_VENDOR = 0x8086;

std::vector<std::string> listed_locations(const DeviceList& list) {
  std::vector<std::string> out;
  for (const DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    out.push_back(location_text(e->locator.bus, e->locator.slot, e->locator.function));
  }
  return out;
}

using BusScan = SimServiceTest;

TEST_F(BusScan, ListsEveryAnsweringFunctionInScanOrderByTheMultiFunctionRule) {
  const std::string machine =
      // A multi-function device: functions 0, 2 and 7 (the last one probed).
      device_toml("00:03.0", OTHER_VENDOR, 0x0001) + device_toml("00:03.2", OTHER_VENDOR, 0x0002) +
      device_toml("00:03.7", OTHER_VENDOR, 0x0007) +
      // Function 0 missing: the slot is skipped entirely.
      device_toml("00:04.1", OTHER_VENDOR, 0x0011) + device_toml("00:04.5", OTHER_VENDOR, 0x0015) +
      // Function 0 whose BIOS calls fail: the slot counts as empty.
      device_toml("00:05.0", OTHER_VENDOR, 0x0020) + device_toml("00:05.1", OTHER_VENDOR, 0x0021) +
      // Single function, and one that reports itself multi-function without siblings.
      device_toml("00:01.0", OTHER_VENDOR, 0x0100) +
      device_toml("01:1F.0", OTHER_VENDOR, 0x0200, "multifunction = true") +
      // The last bus scanned.
      device_toml("FE:1F.0", OTHER_VENDOR, 0x0300) + device_toml("FE:1E.0", OTHER_VENDOR, 0x0400);
  // Bus 255, which the scan does not reach: the machine file refuses it, so the last device
  // moves there on the description.
  sim::LoadResult loaded =
      sim::load_machine_text("[machine]\nbios_fail = [\"00:05.0\"]\n" + machine, "bench.toml", {});
  ASSERT_TRUE(loaded.desc) << loaded.error;
  loaded.desc->devices.back().location = {0xFF, 0x00, 0};
  platform::set_current_platform(sim::build_machine(*loaded.desc));
  const unsigned added = service::scan_pci_buses(list);

  const std::vector<std::string> expected = {"00:01.0", "00:03.0", "00:03.2",
                                             "00:03.7", "01:1F.0", "FE:1F.0"};
  EXPECT_EQ(listed_locations(list), expected);
  EXPECT_EQ(added, expected.size());
}

TEST_F(BusScan, FillsTheFieldsOfANewEntry) {
  scan(device_toml("02:01.0", OTHER_VENDOR, 0x1234, "header_type = 1\nrevision = 0x07"));
  const DeviceEntry* e = entry_at(2, 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->locator.vendor_id, OTHER_VENDOR);
  EXPECT_EQ(e->locator.device_id, 0x1234);
  EXPECT_EQ(e->locator.tag, 0u);
  EXPECT_EQ(e->locator.driver_index, 0);
  EXPECT_EQ(e->header_type, 1);
  EXPECT_EQ(e->chip_type, 0u);
  EXPECT_EQ(e->chip_revision, 0x07);
  EXPECT_EQ(e->port_number, PORT_NUMBER_NOT_READ);
  EXPECT_EQ(e->eeprom_address_width, 2);
  EXPECT_EQ(e->group_head, nullptr);
  EXPECT_EQ(e->port_role, PORT_ROLE_BRIDGE);
}

TEST_F(BusScan, HeaderTypeDropsTheMultiFunctionBit) {
  scan(device_toml("00:02.0", OTHER_VENDOR, 0x1, "header_type = 1") +
       device_toml("00:02.1", OTHER_VENDOR, 0x2));
  ASSERT_NE(entry_at(0, 2, 0), nullptr);
  EXPECT_EQ(entry_at(0, 2, 0)->header_type, 1);
}

TEST_F(BusScan, GroupsSwitchFunctionsWithTheirHeadAndGivesEachItsRole) {
  struct Member {
    const char* location;
    std::uint16_t device;
    int header_type;
    const char* head;  // nullptr: not a group member
    PortRole role;
    const char* extra = "";  // more device keys
  };
  const std::vector<Member> members = {
      // Upstream port on bus 2, downstream ports and an endpoint on bus 3: one group.
      {"02:00.0", 0x2614, 1, "02:00.0", PORT_ROLE_BRIDGE},
      {"03:00.0", 0x2614, 1, "02:00.0", PORT_ROLE_BRIDGE},
      {"03:01.0", 0x2614, 1, "02:00.0", PORT_ROLE_BRIDGE},
      {"03:02.0", 0x2614, 0, "02:00.0", PORT_ROLE_GROUP_ENDPOINT},
      // Another vendor's function ends the group.
      {"05:00.0", 0x0001, 0, nullptr, PORT_ROLE_BRIDGE},
      // A lone endpoint heads its own group; the next switch function starts a new one.
      {"09:00.0", 0x2645, 0, "09:00.0", PORT_ROLE_LONE_ENDPOINT},
      {"09:01.0", 0x2353, 1, "09:01.0", PORT_ROLE_BRIDGE},
      {"0A:00.0", 0x2353, 1, "09:01.0", PORT_ROLE_BRIDGE},
      // Two buses beyond the head's: a new group.
      {"0B:00.0", 0x2659, 1, "0B:00.0", PORT_ROLE_BRIDGE},
      // An upstream port that forwards to bus 0x15: the switch on the next bus is another one,
      // and so is a port on a bus the head does not forward to.
      {"10:00.0", 0x2620, 1, "10:00.0", PORT_ROLE_BRIDGE, "config = { \"0x18\" = 0x00151510 }"},
      {"11:00.0", 0x2614, 1, "11:00.0", PORT_ROLE_BRIDGE, "config = { \"0x18\" = 0x00121211 }"},
      {"12:00.0", 0x2614, 0, "11:00.0", PORT_ROLE_GROUP_ENDPOINT},
      {"14:00.0", 0x2614, 1, "14:00.0", PORT_ROLE_BRIDGE},
  };
  std::string machine;
  for (const Member& m : members) {
    const std::uint16_t vendor = m.device == 0x0001 ? OTHER_VENDOR : KVO_VENDOR_ID;
    machine += device_toml(m.location, vendor, m.device,
                           "header_type = " + std::to_string(m.header_type) + "\n" + m.extra);
  }
  scan(machine);

  for (const DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    const std::string where = location_text(e->locator.bus, e->locator.slot, e->locator.function);
    const Member* m = nullptr;
    for (const Member& candidate : members) {
      if (where == candidate.location) m = &candidate;
    }
    ASSERT_NE(m, nullptr) << where;
    if (m->head == nullptr) {
      EXPECT_EQ(e->group_head, nullptr) << where;
    } else {
      ASSERT_NE(e->group_head, nullptr) << where;
      const DeviceLocator& h = e->group_head->locator;
      EXPECT_EQ(location_text(h.bus, h.slot, h.function), m->head) << where;
    }
    EXPECT_EQ(e->port_role, m->role) << where;
  }
}

TEST_F(BusScan, GroupsByTheSwitchFamilyHighByteAndIgnoresFunctionsOfOtherFamilies) {
  // 0x26F0 is no listed switch chip but shares the family's high byte; 0x4726 is no member.
  scan(device_toml("02:00.0", 0x1234, 0x0001, "id_register = 0x26F02C6F\nheader_type = 1") +
       device_toml("02:01.0", KVO_VENDOR_ID, 0x4726) +
       device_toml("02:02.0", KVO_VENDOR_ID, 0x2614));
  ASSERT_NE(entry_at(2, 0, 0), nullptr);
  ASSERT_NE(entry_at(2, 2, 0), nullptr);
  EXPECT_EQ(entry_at(2, 0, 0)->group_head, entry_at(2, 0, 0));
  EXPECT_EQ(entry_at(2, 1, 0)->group_head, nullptr);
  // The local-bus chip between them ended the first group.
  EXPECT_EQ(entry_at(2, 2, 0)->group_head, entry_at(2, 2, 0));
  EXPECT_EQ(entry_at(2, 2, 0)->port_role, PORT_ROLE_LONE_ENDPOINT);
}

TEST_F(BusScan, StopsAtAnEntryItCannotAllocateAndKeepsTheOnesListed) {
  list.set_entry_limit(2);
  const unsigned added =
      scan(device_toml("00:01.0", OTHER_VENDOR, 1) + device_toml("00:02.0", OTHER_VENDOR, 2) +
           device_toml("00:03.0", OTHER_VENDOR, 3));
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(listed_locations(list), (std::vector<std::string>{"00:01.0", "00:02.0"}));
}

TEST_F(BusScan, DoesNothingOnAListThatIsNotEmpty) {
  const std::string machine = device_toml("00:01.0", OTHER_VENDOR, 1);
  EXPECT_EQ(scan(machine), 1u);
  EXPECT_EQ(service::scan_pci_buses(list), 0u);
  EXPECT_EQ(listed_locations(list), (std::vector<std::string>{"00:01.0"}));
}

TEST_F(BusScan, ServiceStartsOnlyWhenTheScanFindsAFunction) {
  load("[machine]\n");
  EXPECT_FALSE(service::start_service());
  EXPECT_FALSE(service::service_started());

  load(device_toml("00:01.0", OTHER_VENDOR, 1));
  EXPECT_TRUE(service::start_service());
  EXPECT_TRUE(service::service_started());
  service::release_service();
  EXPECT_FALSE(service::service_started());
}

}  // namespace
}  // namespace kvo::test
