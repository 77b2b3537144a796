// SPDX-License-Identifier: MIT
// ECAM discovery through the BIOS area or the OS's MCFG, and the physical memory widths.
#include "ecam_discovery.h"

#include <gtest/gtest.h>

#include "config_access.h"
#include "hw_bench.h"
#include "physical_memory.h"

namespace kvo::hw {
namespace {

using test::HwBench;

// Builds a machine text with an [acpi] section and no devices. The keys are lines separated by
// newlines and are inserted as they stand.
std::string machine_with_acpi(const std::string& acpi_keys) {
  return "[acpi]\n" + acpi_keys + "\n";
}

// Runs a discovery and returns its result as 32 bits. For a base above 4 GiB this is the low half,
// so tests that care about the whole base ask ecam_window_base instead.
std::uint32_t discovered_base() {
  find_ecam_base();
  return ecam_base();
}

// Walks from the root pointer to the root table to the MCFG. The root table has a 36-byte header
// and 4 bytes per entry, so rsdt_length 40 means (40 - 36) / 4 = 1 entry, and an MCFG in second
// place is then out of reach. Lengths 35 and 1 matter because subtracting the header from them in
// unsigned arithmetic would wrap to a huge entry count.
TEST(EcamDiscovery, FollowsRootPointerRootTableAndMcfg) {
  struct Case {
    const char* acpi;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"rsdp = 0xE0000\nmcfg_base = 0xD0000000", 0xD0000000},  // first candidate
      {"rsdp = 0xFFFF0\nmcfg_base = 0xE0000000", 0xE0000000},  // last candidate
      {"rsdp = 0xF6A20\nmcfg_base = 0xE0000000", 0xE0000000},
      {"mcfg_base = 0xE0000000\nother_tables = 19", 0xE0000000},      // 20 entries, MCFG last
      {"mcfg_base = 0xE0000000\nother_tables = 20", ECAM_NOT_FOUND},  // 21: not searched
      {"mcfg_base = 0xE0000000\nrsdt_length = 40", 0xE0000000},       // one entry: the MCFG
      {"mcfg_base = 0xE0000000\nother_tables = 1\nrsdt_length = 40", ECAM_NOT_FOUND},
      {"mcfg_base = 0xE0000000\nrsdt_length = 36", ECAM_NOT_FOUND},  // no entries
      {"mcfg_base = 0xE0000000\nrsdt_length = 35", ECAM_NOT_FOUND},  // below the header
      {"mcfg_base = 0xE0000000\nrsdt_length = 1", ECAM_NOT_FOUND},
      {"mcfg_base = 0xE0000000\nxsdt_only = true", ECAM_NOT_FOUND},
      {"other_tables = 3", ECAM_NOT_FOUND},  // a root table without MCFG
  };
  for (const Case& c : cases) {
    // Constructing the bench also drops the window base, so a base found in one case cannot answer
    // for the next.
    HwBench bench(machine_with_acpi(c.acpi));
    EXPECT_EQ(discovered_base(), c.expected) << c.acpi;
  }
  HwBench no_tables("");
  EXPECT_EQ(discovered_base(), ECAM_NOT_FOUND);
}

// The two addresses lie just outside the searched range: 0xDFFF0 is one 16-byte step below
// 0xE0000, and 0x100000 is the first byte past 0xFFFFF.
TEST(EcamDiscovery, SearchesOnlyTheBiosArea) {
  for (const char* rsdp : {"0xDFFF0", "0x100000"}) {
    HwBench bench(machine_with_acpi(std::string("rsdp = ") + rsdp + "\nmcfg_base = 0xE0000000"));
    EXPECT_EQ(discovered_base(), ECAM_NOT_FOUND) << rsdp;
  }
}

TEST(EcamDiscovery, RootTableOfLengthZeroIsNotSearched) {
  HwBench bench(machine_with_acpi("rsdp = 0xF0000\nmcfg_base = 0xE0000000"));
  // The root pointer structure holds the 32-bit address of the root table at offset 16.
  const std::uint32_t rsdt = phys_read(0xF0000 + 16, 4);
  // The table length is the dword at offset 4 of the header. The patch changes what 4-byte reads
  // see, not the simulated memory.
  bench.patch_dword(rsdt + 4, 0);
  EXPECT_EQ(discovered_base(), ECAM_NOT_FOUND);
}

// The base is used whole, and only an allocation of segment 0 serves, for the buses it lists.
TEST(EcamDiscovery, UsesTheWholeBaseOfASegmentZeroAllocationForItsBuses) {
  HwBench bench(machine_with_acpi("rsdp = 0xF0000\nmcfg_base = 0xE0000000"));
  const std::uint32_t rsdt = phys_read(0xF0000 + 16, 4);
  // The first root table entry follows the 36-byte header, and in this machine it is the MCFG.
  const std::uint32_t mcfg = phys_read(rsdt + 36, 4);
  bench.patch_dword(mcfg + 48, 0x00000001);  // high half of the base
  // Little-endian fields packed in one dword: the low 16 bits are the segment group, the next byte
  // is the start bus 0x10 and the top byte the end bus 0x20.
  bench.patch_dword(mcfg + 52, 0x20100000);  // segment group 0, buses 0x10 to 0x20
  find_ecam_base();
  // The high half 1 and the low half 0xE0000000 form one 64-bit base. It comes back the same for
  // the first and last bus, with no offset added for the start bus.
  EXPECT_EQ(ecam_window_base(0x10), 0x1E0000000u);
  EXPECT_EQ(ecam_window_base(0x20), 0x1E0000000u);
  EXPECT_EQ(ecam_window_base(0x0F), std::nullopt);
  EXPECT_EQ(ecam_window_base(0x21), std::nullopt);
  // Forgets the base found above, so that the changed segment group is read by a new discovery.
  reset_ecam_base();
  bench.patch_dword(mcfg + 52, 0x20100003);  // segment group 3: another host's buses
  EXPECT_EQ(discovered_base(), ECAM_NOT_FOUND);
}

TEST(EcamDiscovery, ReadsEveryAllocationOfAnOfferedTable) {
  std::vector<std::uint8_t> table(44 + 3 * 16, 0);
  const char signature[] = "MCFG";
  std::copy(signature, signature + 4, table.begin());
  table[4] = static_cast<std::uint8_t>(table.size());
  const auto allocation = [&](int i, std::uint64_t base, std::uint16_t segment, int start,
                              int end) {
    for (int b = 0; b < 8; ++b) table[44 + 16 * i + b] = static_cast<std::uint8_t>(base >> (8 * b));
    table[44 + 16 * i + 8] = static_cast<std::uint8_t>(segment);
    table[44 + 16 * i + 10] = static_cast<std::uint8_t>(start);
    table[44 + 16 * i + 11] = static_cast<std::uint8_t>(end);
  };
  allocation(0, 0xC0000000, 1, 0, 0xFF);     // segment 1 listed first
  allocation(1, 0x1FD000000, 0, 0, 0x3F);    // above 4 GiB
  allocation(2, 0xE0000000, 0, 0x40, 0x40);  // a window of one bus
  EXPECT_EQ(platform::mcfg_allocations(table),
            (std::vector<platform::EcamAllocation>{{0x1FD000000, 0, 0, 0x3F},
                                                   {0xE0000000, 0, 0x40, 0x40}}));
  HwBench bench(machine_with_acpi("mcfg_base = 0xD0000000"));
  bench.offer_mcfg(table);
  EXPECT_EQ(ecam_window_base(0x02), 0x1FD000000u);
  EXPECT_EQ(ecam_window_base(0x40), 0xE0000000u);
  EXPECT_EQ(ecam_window_base(0x41), std::nullopt);
  std::uint32_t value = 0;
  EXPECT_EQ(ecam_cfg_read(0x41, 0, 0, 0x100, value), STATUS_UNSUPPORTED);
  table[4] = 44 + 16;  // the length field cuts the table after its first allocation
  EXPECT_TRUE(platform::mcfg_allocations(table).empty());
}

// An MCFG's bytes holding `allocations` in that order.
std::vector<std::uint8_t> mcfg_of(const std::vector<platform::EcamAllocation>& allocations) {
  std::vector<std::uint8_t> table(44 + 16 * allocations.size(), 0);
  const char signature[] = "MCFG";
  std::copy(signature, signature + 4, table.begin());
  table[4] = static_cast<std::uint8_t>(table.size());
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    std::uint8_t* at = table.data() + 44 + 16 * i;
    for (int b = 0; b < 8; ++b) at[b] = static_cast<std::uint8_t>(allocations[i].base >> (8 * b));
    at[10] = allocations[i].start_bus;
    at[11] = allocations[i].end_bus;
  }
  return table;
}

// Where bus ranges overlap, the window the addresses are formed with is the one the platform
// routes them back by: the first in table order, and none where allocations sharing addresses
// were refused.
TEST(EcamDiscovery, ABusIsServedByTheWindowThePlatformWouldRouteBack) {
  HwBench bench(machine_with_acpi("mcfg_base = 0xD0000000"));
  bench.offer_mcfg(mcfg_of({
      {0xE0000000, 0, 0x00, 0x3F},  // first for buses 0x20 to 0x2F as well
      {0xF0000000, 0, 0x20, 0x2F},  // its addresses are its own, its buses are not
      {0xD0000000, 0, 0x80, 0x80},  // shares 0xD8000000 with the next: both refused
      {0xD0100000, 0, 0x7F, 0x80},
      {0xC0000000, 0, 0x80, 0x81},  // would serve bus 0x80, but a refused allocation covers it
  }));
  struct Case {
    std::uint8_t bus;
    std::optional<std::uint64_t> base;
  };
  const Case cases[] = {
      {0x25, 0xE0000000},   {0x30, 0xE0000000}, {0x7F, std::nullopt},
      {0x80, std::nullopt}, {0x81, 0xC0000000},
  };
  for (const Case& c : cases) EXPECT_EQ(ecam_window_base(c.bus), c.base) << int{c.bus};
  EXPECT_EQ(ecam_base(), 0xE0000000u);
}

TEST(EcamDiscovery, AnMcfgBaseOfZeroIsNoWindow) {
  HwBench bench(machine_with_acpi("rsdp = 0xF0000\nmcfg_base = 0xE0000000"));
  const std::uint32_t rsdt = phys_read(0xF0000 + 16, 4);
  // Offset 44 is the low half of the first base. The high half is already zero for 0xE0000000, so
  // the whole base becomes zero.
  bench.patch_dword(phys_read(rsdt + 36, 4) + 44, 0);
  EXPECT_EQ(discovered_base(), ECAM_NOT_FOUND);
}

// Makes a 60-byte table with one allocation. The zero fill supplies segment 0 and start bus 0, so
// together with the end bus 0xFF the window covers all 256 buses.
std::vector<std::uint8_t> offered_mcfg(std::uint32_t base_low, std::uint32_t base_high) {
  std::vector<std::uint8_t> table(60, 0);
  const char signature[] = "MCFG";
  std::copy(signature, signature + 4, table.begin());
  table[4] = 60;  // length
  for (int i = 0; i < 4; ++i) {
    table[44 + i] = static_cast<std::uint8_t>(base_low >> (8 * i));
    table[48 + i] = static_cast<std::uint8_t>(base_high >> (8 * i));
  }
  table[55] = 0xFF;  // end bus
  return table;
}

TEST(EcamDiscovery, PrefersTheTableTheOsOffers) {
  struct Case {
    std::vector<std::uint8_t> table;
    std::uint32_t expected;
  };
  std::vector<std::uint8_t> wrong_signature = offered_mcfg(0xC0000000, 0);
  wrong_signature[0] = 'X';
  std::vector<std::uint8_t> no_allocation = offered_mcfg(0xC0000000, 0);
  // 47 bytes end inside the first allocation while the length field still says 60, so the size of
  // the buffer has to limit the parser too.
  no_allocation.resize(47);
  // The first base is 0x12C0000000, of which ecam_base() reports the low half, 0xC0000000.
  const Case cases[] = {
      {offered_mcfg(0xC0000000, 0x12), 0xC0000000},
      {offered_mcfg(0, 0), ECAM_NOT_FOUND},
      {no_allocation, ECAM_NOT_FOUND},
      {wrong_signature, ECAM_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The BIOS area holds another window; an offered table, usable or not, decides alone.
    HwBench bench(machine_with_acpi("mcfg_base = 0xE0000000"));
    bench.offer_mcfg(c.table);
    EXPECT_EQ(discovered_base(), c.expected);
    // An empty trace proves that there is no fallback: physical memory is not searched even when
    // the offered table is useless.
    EXPECT_TRUE(bench.take_accesses().empty());
  }
}

TEST(PhysicalMemory, ReadsAndWritesByWidth) {
  HwBench bench(machine_with_acpi("rsdp = 0xF0000"));
  // The lowest address is the lowest byte: 'R' 0x52, 'S' 0x53, 'D' 0x44 and a space 0x20.
  EXPECT_EQ(phys_read(0xF0000, 4), 0x20445352u);  // "RSD "
  EXPECT_EQ(phys_read(0xF0000, 2), 0x5352u);
  EXPECT_EQ(phys_read(0xF0001, 1), 0x53u);
  (void)bench.take_accesses();
  // Widths other than 1, 2 and 4, here 3 and 8, give 0 and cause no access.
  EXPECT_EQ(phys_read(0xF0000, 3), 0u);
  EXPECT_EQ(phys_read(0xF0000, 8), 0u);
  // The write returns the value it was given although nothing was written, so its result does not
  // tell whether the access took place.
  EXPECT_EQ(phys_write(0xF0000, 0x1234, 3), 0x1234u);
  EXPECT_TRUE(bench.take_accesses().empty());
  // The value is cut to the width on its way to memory, 0xAABBCCDD to 0xCCDD, while the return
  // value stays whole.
  EXPECT_EQ(phys_write(0x10000000, 0xAABBCCDD, 2), 0xAABBCCDDu);
  EXPECT_EQ(bench.take_accesses(),
            std::vector<std::string>{"mem W2 0x0000000010000000 <- 0x0000ccdd"});
}

}  // namespace
}  // namespace kvo::hw
