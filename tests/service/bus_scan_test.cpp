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

// Device keys of a switch function: header type, PCI Express port type (0: no capability),
// the buses a bridge forwards to (0: as firmware numbers them) and a BAR 0 of its own.
std::string switch_keys(int header_type, int port_type, std::uint32_t buses, std::uint32_t bar) {
  std::string keys = "header_type = " + std::to_string(header_type) + "\n";
  if (port_type != 0) keys += "pcie = { port_type = " + std::to_string(port_type) + " }\n";
  if (buses != 0) keys += "config = { \"0x18\" = " + std::to_string(buses) + " }\n";
  if (bar != 0) {
    keys +=
        "bars = [ { size = 0x40000, address = " + std::to_string(bar) + ", type = \"mem32\" } ]\n";
  }
  return keys;
}

constexpr std::uint32_t BUSES_2_TO_3 = 0x00030302;     // primary 2, secondary and subordinate 3
constexpr std::uint32_t BUSES_10_TO_11 = 0x00111110;   // primary 0x10, secondary 0x11
constexpr std::uint32_t BUSES_14_ITSELF = 0x00141414;  // a bridge that names its own bus

TEST_F(BusScan, GroupsOnlyWhatTheTopologyProvesBelongsToTheSwitch) {
  struct Member {
    const char* location;
    std::uint16_t device;  // 0x0001: another vendor's function
    std::string keys;
    const char* head;  // nullptr: belongs to no switch
    PortRole role;
  };
  std::uint32_t next_bar = 0xC0000000;
  auto bar = [&next_bar] { return next_bar += 0x40000; };
  const std::vector<Member> members = {
      // Upstream port forwarding to bus 3; its downstream ports and a function without a BAR
      // join it, with another vendor's function between them.
      {"02:00.0", 0x2614, switch_keys(1, 5, BUSES_2_TO_3, bar()), "02:00.0", PORT_ROLE_BRIDGE},
      {"03:00.0", 0x2614, switch_keys(1, 6, 0, 0), "02:00.0", PORT_ROLE_BRIDGE},
      {"03:01.0", 0x0001, "", nullptr, PORT_ROLE_BRIDGE},
      {"03:02.0", 0x2614, switch_keys(1, 6, 0, bar()), "02:00.0", PORT_ROLE_BRIDGE},
      {"03:03.0", 0x2614, switch_keys(0, 0, 0, 0), "02:00.0", PORT_ROLE_GROUP_ENDPOINT},
      // On that bus but not proven a part of it: a function with a BAR of its own, an upstream
      // port, ports with another device ID, and a bridge that is no downstream port.
      {"03:04.0", 0x2614, switch_keys(0, 0, 0, bar()), "03:04.0", PORT_ROLE_LONE_ENDPOINT},
      {"03:05.0", 0x2614, switch_keys(1, 5, 0, bar()), "03:05.0", PORT_ROLE_BRIDGE},
      {"03:06.0", 0x2620, switch_keys(1, 6, 0, bar()), "03:06.0", PORT_ROLE_BRIDGE},
      {"03:07.0", 0x2620, switch_keys(1, 6, 0, 0), nullptr, PORT_ROLE_BRIDGE},
      {"03:08.0", 0x2614, switch_keys(1, 0, 0, 0), nullptr, PORT_ROLE_BRIDGE},
      // A BAR of its own at 4 GiB: only the upper dword of the 64-bit BAR holds address bits.
      {"03:09.0", 0x2614,
       "bars = [ { size = 0x40000, address = 0x100000000, type = \"mem64\" } ]\n", "03:09.0",
       PORT_ROLE_LONE_ENDPOINT},
      // Away from any upstream port: chips of their own with a BAR, else of no switch.
      {"09:00.0", 0x2645, switch_keys(0, 0, 0, bar()), "09:00.0", PORT_ROLE_LONE_ENDPOINT},
      {"09:01.0", 0x2353, switch_keys(1, 7, 0, bar()), "09:01.0", PORT_ROLE_BRIDGE},
      {"0A:00.0", 0x2353, switch_keys(1, 0, 0, 0), nullptr, PORT_ROLE_BRIDGE},
      // Two upstream ports claim bus 0x11: neither is proven its switch.
      {"10:00.0", 0x2620, switch_keys(1, 5, BUSES_10_TO_11, bar()), "10:00.0", PORT_ROLE_BRIDGE},
      {"10:01.0", 0x2620, switch_keys(1, 5, BUSES_10_TO_11, bar()), "10:01.0", PORT_ROLE_BRIDGE},
      {"11:00.0", 0x2620, switch_keys(1, 6, 0, 0), nullptr, PORT_ROLE_BRIDGE},
      // An upstream port that names its own bus as the one it forwards to proves nothing.
      {"14:00.0", 0x2620, switch_keys(1, 5, BUSES_14_ITSELF, bar()), "14:00.0", PORT_ROLE_BRIDGE},
      {"14:01.0", 0x2620, switch_keys(1, 6, 0, 0), nullptr, PORT_ROLE_BRIDGE},
  };
  std::string machine;
  for (const Member& m : members) {
    const std::uint16_t vendor = m.device == 0x0001 ? OTHER_VENDOR : KVO_VENDOR_ID;
    machine += device_toml(m.location, vendor, m.device, m.keys);
  }
  scan(machine);

  for (const Member& m : members) {
    SCOPED_TRACE(m.location);
    const DeviceEntry* e = nullptr;
    for (const DeviceEntry* c = list.head(); c != nullptr; c = c->next) {
      if (location_text(c->locator.bus, c->locator.slot, c->locator.function) == m.location) e = c;
    }
    ASSERT_NE(e, nullptr);
    if (m.head == nullptr) {
      EXPECT_EQ(e->group_head, nullptr);
    } else {
      ASSERT_NE(e->group_head, nullptr);
      const DeviceLocator& h = e->group_head->locator;
      EXPECT_EQ(location_text(h.bus, h.slot, h.function), m.head);
    }
    EXPECT_EQ(e->port_role, m.role);
  }
}

TEST_F(BusScan, GroupsByTheSwitchFamilyHighByteAndIgnoresFunctionsOfOtherFamilies) {
  // 0x26F0 is no listed switch chip but shares the family's high byte; 0x4726 is no member.
  const std::string family = "id_register = 0x26F02C6F\n";
  scan(
      device_toml("02:00.0", 0x1234, 0x0001, family + switch_keys(1, 5, BUSES_2_TO_3, 0xC0000000)) +
      device_toml("03:00.0", KVO_VENDOR_ID, 0x4726) +
      device_toml("03:01.0", 0x1234, 0x0001, family + switch_keys(1, 6, 0, 0)));
  ASSERT_NE(entry_at(2, 0, 0), nullptr);
  ASSERT_NE(entry_at(3, 1, 0), nullptr);
  EXPECT_EQ(entry_at(2, 0, 0)->group_head, entry_at(2, 0, 0));
  EXPECT_EQ(entry_at(3, 0, 0)->group_head, nullptr);
  EXPECT_EQ(entry_at(3, 1, 0)->group_head, entry_at(2, 0, 0));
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
