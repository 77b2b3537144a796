// SPDX-License-Identifier: MIT
// The Linux backend's physical windows on a fake tree: BARs, the ECAM window, /dev/mem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "linux_fake_sysfs.h"
#include "platform.h"

namespace kvo::test {
namespace {

// Checks that physical addresses are routed to plain files: a BAR to its resourceN file, the MCFG
// window to the config files, and firmware memory to the file named in the dev_mem option. The
// tests fill the tree first, build the platform on it, access addresses through a window that is
// mapped, used and released, and compare the result with the files. An address that nothing holds
// maps to NO_WINDOW, and a dword read there gives all ones. Calling warnings() also empties the
// list, so a later call shows only what was added since.
constexpr std::uint64_t BAR = 0xFE000000;
constexpr std::uint64_t ECAM = 0xE0000000;
// Asked of the running system, because mappings are made in whole pages and the page size differs
// between machines. Offsets built from it keep the page-edge cases on the edge.
const std::uint64_t PAGE = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));

// Bytes 0, 1 and 256 are 0, 7 and 1: the step of 7 runs through all 256 values, and i / 256 shifts
// each further block by one. With 4096-byte pages the same offset one page on is 16 higher, so a
// read served from a neighbouring page shows up.
std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// One function at 02:00.0 whose BAR 0 is a register file of `size` counting bytes.
struct BarTree {
  // A file_size of UINT64_MAX makes the file as long as the BAR, and 0 makes no file, which leaves
  // `bytes` empty. The contents are sized from the file and not from the BAR, so a file made short
  // stays short. BAR 1 is an I/O resource, listed so that a test can show its address is not
  // reachable as memory.
  explicit BarTree(std::uint64_t size, std::uint64_t file_size = UINT64_MAX) {
    tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
    tree.set_bars("0000:02:00.0", {{0, BAR, size, RESOURCE_MEM_FLAGS, file_size},
                                   {1, 0xE000, 0x100, RESOURCE_IO_FLAGS}});
    registers = tree.devices() / "0000:02:00.0" / "resource0";
    if (std::filesystem::exists(registers)) {
      bytes = counting_bytes(std::filesystem::file_size(registers));
      write_bytes(registers, bytes);
    }
  }
  FakeSysfs tree;
  std::filesystem::path registers;
  std::vector<std::uint8_t> bytes;
};

TEST(LinuxMemory, BarRegistersReadAtEveryWidth) {
  BarTree bar(0x1000);
  auto machine = bar.tree.platform();
  const auto& b = bar.bytes;
  // Bytes join low first: 0x6E and 0x6F hold 0x02 and 0x09, so the two-byte read gives 0x0902.
  // 0xFFC is the last whole dword of the BAR. A width other than 1, 2 or 4 gives 0, not all ones.
  struct Case {
    std::uint64_t offset;
    unsigned width;
    std::uint32_t expected;
  } cases[] = {
      {0x6C, 4, dword_at(b, 0x6C)},
      {0x6D, 1, b[0x6D]},
      {0x6E, 2, static_cast<std::uint32_t>(b[0x6E] | b[0x6F] << 8)},
      {0x72, 4, dword_at(b, 0x72)},  // not aligned to its width
      {0xFFC, 4, dword_at(b, 0xFFC)},
      {0x10, 3, 0},  // no such width
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FakeSysfs::phys_read(*machine, BAR + c.offset, c.width), c.expected)
        << std::hex << c.offset << " width " << c.width;
  }
}

TEST(LinuxMemory, BarWritesLandInTheResourceFile) {
  BarTree bar(0x1000);
  auto machine = bar.tree.platform();
  FakeSysfs::phys_write(*machine, BAR + 0x6C, 0x12000000, 4);
  FakeSysfs::phys_write(*machine, BAR + 0x80, 0xBEEF, 2);
  FakeSysfs::phys_write(*machine, BAR + 0x91, 0xA5, 1);
  FakeSysfs::phys_write(*machine, BAR + 0xA0, 0xFFFFFFFF, 3);  // no such width: nothing
  // Read from the file itself, so the check does not depend on the mapping that made the writes.
  const auto after = read_bytes(bar.registers);
  EXPECT_EQ(dword_at(after, 0x6C), 0x12000000u);
  EXPECT_EQ(after[0x80], 0xEF);
  EXPECT_EQ(after[0x81], 0xBE);
  EXPECT_EQ(after[0x91], 0xA5);
  EXPECT_EQ(dword_at(after, 0xA0), dword_at(bar.bytes, 0xA0));
  EXPECT_EQ(FakeSysfs::phys_read(*machine, BAR + 0x6C, 4), 0x12000000u);
}

TEST(LinuxMemory, AddressesNoDeviceHoldsCannotBeMapped) {
  BarTree bar(0x1000);
  auto machine = bar.tree.platform();
  // These are address 0, the dwords just before and just after the BAR, the I/O BAR's address, and
  // the last dword of the address space, where address + 4 wraps round to 0.
  for (std::uint64_t address :
       {std::uint64_t{0}, BAR - 4, BAR + 0x1000, std::uint64_t{0xE000}, ~std::uint64_t{0} - 3}) {
    EXPECT_EQ(machine->map_physical_window(address), platform::NO_WINDOW) << std::hex << address;
    EXPECT_EQ(machine->physical_route(address), "unreachable");
  }
  // Straddling the BAR's end: the low bytes are registers, the rest all ones.
  EXPECT_EQ(FakeSysfs::phys_read(*machine, BAR + 0xFFE, 4),
            0xFFFF0000u | bar.bytes[0xFFE] | bar.bytes[0xFFF] << 8);
  EXPECT_EQ(read_bytes(bar.registers), bar.bytes);
}

TEST(LinuxMemory, WindowsAcrossAPageEndJoinBothPages) {
  BarTree bar(2 * PAGE);
  auto machine = bar.tree.platform();
  EXPECT_EQ(FakeSysfs::phys_read(*machine, BAR + PAGE - 2, 4), dword_at(bar.bytes, PAGE - 2));
  // The first byte, 0x11, belongs at the end of the first page, and 0x22, 0x33 and 0x44 at the
  // start of the second, so the write has to be split between them.
  FakeSysfs::phys_write(*machine, BAR + PAGE - 1, 0x44332211, 4);
  const auto after = read_bytes(bar.registers);
  EXPECT_EQ(dword_at(after, PAGE - 1), 0x44332211u);
}

// Touching a mapped page that lies wholly past the end of its file raises SIGBUS. A file shorter
// than its BAR is therefore refused for every offset tried here, even BAR + 8, which a file of
// PAGE bytes does hold. Both refusals share one warning.
TEST(LinuxMemory, ResourceFileShorterThanItsBarIsRefusedWhole) {
  for (std::uint64_t file_size : {PAGE, std::uint64_t{1}}) {
    BarTree bar(4 * PAGE, file_size);
    auto machine = bar.tree.platform();
    EXPECT_EQ(machine->map_physical_window(BAR + 8), platform::NO_WINDOW);
    EXPECT_EQ(machine->map_physical_window(BAR + 2 * PAGE), platform::NO_WINDOW);  // no SIGBUS
    const auto lines = machine->warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("resource0 holds " + std::to_string(file_size) + " of the " +
                            std::to_string(4 * PAGE) + " bytes of 02:00.0 BAR 0"),
              std::string::npos)
        << lines[0];
  }
}

TEST(LinuxMemory, MissingResourceFileCannotBeMappedAndSaysSoOnce) {
  BarTree bar(0x1000, 0);
  auto machine = bar.tree.platform();
  EXPECT_TRUE(machine->warnings().empty());  // nothing wrong before the BAR is used
  // The two failed attempts fall in the same BAR and make one line between them; taking that line
  // leaves nothing for the last call.
  EXPECT_EQ(machine->map_physical_window(BAR + 0x6C), platform::NO_WINDOW);
  EXPECT_EQ(machine->map_physical_window(BAR + 0x70), platform::NO_WINDOW);
  const auto lines = machine->warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("02:00.0 BAR 0"), std::string::npos) << lines[0];
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(LinuxMemory, HeldWindowsSurviveMorePagesThanTheCacheHolds) {
  constexpr std::uint64_t PAGES = 150;
  BarTree bar(PAGES * PAGE);
  auto machine = bar.tree.platform();
  // This window stays open on page 0 while two rounds walk through all 150 pages. Its page must
  // not be dropped to make room, or the handle would no longer lead to the dword at 0x10.
  const platform::PhysWindow held = machine->map_physical_window(BAR + 0x10);
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t page = 0; page < PAGES; ++page) {
      // The second term is (4 * page) % PAGE, which moves the spot by one dword per page: page 3
      // is read at 3 * PAGE + 12. A page mapped in place of another then gives the wrong value.
      const std::uint64_t offset = page * PAGE + 4 * page % PAGE;
      ASSERT_EQ(FakeSysfs::phys_read(*machine, BAR + offset, 4), dword_at(bar.bytes, offset))
          << "page " << page;
    }
  }
  EXPECT_EQ(machine->window_read(held, 4), dword_at(bar.bytes, 0x10));
  machine->release_physical_window(held);
  // With no window open, pages make way for new ones.
  for (std::uint64_t page = PAGES; page-- > 0;) {
    // Runs from page 149 down to 0, the reverse of the walk above, and stores each page's own
    // number at offset 8, so a write that lands in the wrong page can be told from a right one.
    const std::uint64_t offset = page * PAGE + 8;
    FakeSysfs::phys_write(*machine, BAR + offset, static_cast<std::uint32_t>(page), 4);
    ASSERT_EQ(FakeSysfs::phys_read(*machine, BAR + offset, 4), page);
  }
  // By now the pages have been visited one after another, so this shows that a write stays in the
  // file after its page made way for others.
  const auto after = read_bytes(bar.registers);
  for (std::uint64_t page = 0; page < PAGES; ++page) {
    EXPECT_EQ(dword_at(after, page * PAGE + 8), page);
  }
}

TEST(LinuxMemory, ReadOnlyDropsMemoryWrites) {
  BarTree bar(0x1000);
  platform::LinuxOptions options;
  options.read_only = true;
  auto machine = bar.tree.platform(options);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, BAR + 0x6C, 4), dword_at(bar.bytes, 0x6C));
  FakeSysfs::phys_write(*machine, BAR + 0x6C, 0, 4);
  // 0xFFE + 4 runs two bytes past the 0x1000-byte BAR, so this access cannot go straight through
  // one mapping and needs its own read-only check.
  FakeSysfs::phys_write(*machine, BAR + 0xFFE, 0, 4);  // the indirect path too
  EXPECT_EQ(read_bytes(bar.registers), bar.bytes);
}

TEST(LinuxMemory, EcamWindowIsServedFromConfigFiles) {
  FakeSysfs tree;
  tree.add_function("0000:02:03.1", 0x2C6F, 0x2350);
  tree.add_function("0000:00:00.0", 0x8086, 0x0D57, 256);
  tree.put_dword("0000:02:03.1", 0x100, 0x00010001);
  tree.write_mcfg({{ECAM, 0, 0xFF}});
  auto machine = tree.platform();
  // The bus goes in at bit 20, the slot at bit 15 and the function at bit 12: 0x200000 + 0x18000 +
  // 0x1000 = 0x219000.
  const std::uint64_t function = ECAM + 0x219000;  // bus 2, slot 3, function 1
  EXPECT_EQ(FakeSysfs::phys_read(*machine, function, 4), 0x23502C6Fu);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, function + 0x100, 4), 0x00010001u);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, function + 2, 2), 0x2350u);
  EXPECT_EQ(machine->physical_route(function + 0x104), "ecam 0000:02:03.1");
  EXPECT_EQ(FakeSysfs::phys_read(*machine, ECAM + 0x100, 4), 0xFFFFFFFFu);     // past 256 bytes
  EXPECT_EQ(FakeSysfs::phys_read(*machine, ECAM + 0x300000, 4), 0xFFFFFFFFu);  // absent

  FakeSysfs::phys_write(*machine, function + 0x104, 0xCAFEF00D, 4);
  // 0x109 is byte 1 of the dword at 0x108. Only that byte may change, so the dword becomes
  // 0x00005A00.
  FakeSysfs::phys_write(*machine, function + 0x109, 0x5A, 1);
  EXPECT_EQ(tree.config_dword("0000:02:03.1", 0x104), 0xCAFEF00Du);
  EXPECT_EQ(tree.config_dword("0000:02:03.1", 0x108), 0x00005A00u);
  std::uint32_t value = 0;
  // The config call must agree with the window, as both read the same file. Its devfn packs slot
  // and function as 3 << 3 | 1 = 0x19.
  EXPECT_EQ(machine->bios_read_config_dword(2, 3 << 3 | 1, 0, value), 0);
  EXPECT_EQ(value, 0x23502C6Fu);
}

TEST(LinuxMemory, EcamOnlyCoversItsBusesAndSegmentZero) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x1111, 0x0001);
  tree.add_function("0000:10:00.0", 0x2222, 0x0002);
  tree.add_function("0000:20:00.0", 0x3333, 0x0003);
  // Buses 0x10-0x1F at ECAM (base is bus 0's address); a second segment elsewhere.
  tree.write_mcfg({{ECAM, 0x10, 0x1F}, {0xD0000000, 0, 0xFF, 1}});
  auto machine = tree.platform();
  // Bus 0x10 lies at ECAM + 0x1000000, although it is the first bus of the window. ECAM itself
  // would be bus 0 and ECAM + 0x2000000 bus 0x20; both have a function in the tree, but lie
  // outside 0x10-0x1F and so read as all ones.
  EXPECT_EQ(FakeSysfs::phys_read(*machine, ECAM + (0x10 << 20), 4), 0x00022222u);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, ECAM, 4), 0xFFFFFFFFu);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, ECAM + (0x20 << 20), 4), 0xFFFFFFFFu);
  // Bus 0 has a function in domain 0, so ignoring the window's segment number would give
  // 0x00011111 here.
  EXPECT_EQ(FakeSysfs::phys_read(*machine, 0xD0000000, 4), 0xFFFFFFFFu);
}

TEST(LinuxMemory, DevMemIsOnlyReadAndOnlyInFirmwareMemory) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  // A 256-byte BAR inside the third page; the rest of that page is plain memory.
  const std::uint64_t bar = 2 * PAGE + 0x100;
  tree.set_bars("0000:02:00.0", {{0, bar, 0x100}}, 0xAB);
  // One ACPI region above the BIOS area, and one entry of another type.
  const auto memmap = tree.root() / "firmware/memmap";
  for (const auto& [entry, start, end, type] :
       {std::tuple{"0", "0x7ff00000", "0x7ff0ffff", "ACPI Tables"},
        std::tuple{"1", "0x7ff10000", "0x7fffffff", "Reserved"}}) {
    std::filesystem::create_directories(memmap / entry);
    write_file(memmap / entry / "start", std::string(start) + "\n");
    write_file(memmap / entry / "end", std::string(end) + "\n");
    write_file(memmap / entry / "type", std::string(type) + "\n");
  }
  const auto mem_file = tree.root() / "mem";
  // Four pages reach past the BAR on the third one, so the memory file also has bytes at the BAR's
  // own addresses. They differ from the 0xAB fill, which shows which file served a read.
  const auto memory = counting_bytes(4 * PAGE);
  write_bytes(mem_file, memory);
  // The kernel maps a resource file from the page that holds the BAR's start.
  write_bytes(tree.devices() / "0000:02:00.0" / "resource0",
              std::vector<std::uint8_t>(0x200, 0xAB));
  platform::LinuxOptions options;
  options.dev_mem = mem_file;
  auto machine = tree.platform(options);

  EXPECT_EQ(FakeSysfs::phys_read(*machine, 0x10, 4), dword_at(memory, 0x10));
  // The next three reads fall on or beside one page that two files share. With 4096-byte pages the
  // BAR is 0x2100-0x21FF: 0x2110 comes from resource0, while 0x20FC and 0x2200 come from the
  // memory file.
  EXPECT_EQ(FakeSysfs::phys_read(*machine, bar + 0x10, 4), 0xABABABABu);
  EXPECT_EQ(FakeSysfs::phys_read(*machine, bar - 4, 4), dword_at(memory, bar - 4));
  EXPECT_EQ(FakeSysfs::phys_read(*machine, bar + 0x100, 4), dword_at(memory, bar + 0x100));
  EXPECT_EQ(machine->physical_route(0x10), mem_file.string());
  EXPECT_EQ(machine->physical_route(bar), "0000:02:00.0 resource0");
  // The memory file ends far below this address, so the window is only mapped here and nothing is
  // read through it.
  EXPECT_NE(machine->map_physical_window(0x7ff00010), platform::NO_WINDOW);
  EXPECT_EQ(machine->map_physical_window(0x7ff10010), platform::NO_WINDOW);  // not ACPI
  EXPECT_EQ(machine->map_physical_window(0x100000), platform::NO_WINDOW);    // above the BIOS
  // Taking the lines here also clears them, so the check after the writes sees only what the
  // writes caused.
  EXPECT_EQ(machine->warnings(),
            (std::vector<std::string>{
                "WARNING: No device's listed resource holds physical address 0x7ff10010: "
                "nothing is read or written there",
                "WARNING: No device's listed resource holds physical address 0x100000: "
                "nothing is read or written there"}));

  // Both writes go to plain memory, outside the BAR, with widths 4 and 1. The two refusals make a
  // single warning.
  FakeSysfs::phys_write(*machine, 3 * PAGE + 4, 0x01020304, 4);
  FakeSysfs::phys_write(*machine, 0x10, 0x01020304, 1);
  EXPECT_EQ(read_bytes(mem_file), memory);  // /dev/mem takes no write
  const auto lines = machine->warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("was refused"), std::string::npos) << lines[0];
}

TEST(LinuxMemory, MissingDevMemSaysSoWhenFirstNeeded) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x8086, 0x0D57);
  platform::LinuxOptions options;
  options.dev_mem = tree.root() / "no-such-mem";
  auto machine = tree.platform(options);
  EXPECT_TRUE(machine->warnings().empty());
  // 0xF0000 lies in the BIOS area and in no BAR, so this is the first access that needs the memory
  // file. The second attempt fails as well but adds no line.
  EXPECT_EQ(machine->map_physical_window(0xF0000), platform::NO_WINDOW);
  EXPECT_EQ(machine->map_physical_window(0xF0010), platform::NO_WINDOW);
  const auto lines = machine->warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no-such-mem"), std::string::npos) << lines[0];
}

// A chip's register window is its own listed resource: never the next device's BAR, never a
// dword that straddles the end, never another BAR of its own.
TEST(LinuxMemory, RegisterWindowsReachOnlyTheFunctionsOwnListedResource) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.set_bars("0000:02:00.0", {{0, BAR, 0x70}, {2, BAR + 0x1000, 0x1000}});
  tree.add_function("0000:03:00.0", 0x8086, 0x1533);
  tree.set_bars("0000:03:00.0", {{0, BAR + 0x70, 0x10}});
  auto machine = tree.platform();
  // The BAR on bus 3 starts right where BAR 0 on bus 2 ends. 0x6C is therefore the last dword that
  // fits: one at 0x6E would take its upper two bytes from the neighbour, and 0x70 may be mapped
  // only for bus 3. Bus 4 has no function. In the last case address + 4 wraps round to 2, so an
  // end computed that way would look small enough.
  struct Case {
    std::uint8_t bus;
    unsigned bar;
    std::uint64_t address;
    bool mapped;
  } cases[] = {
      {2, 0, BAR, true},          {2, 0, BAR + 0x6C, true}, {2, 0, BAR + 0x6E, false},
      {2, 0, BAR + 0x70, false},  {3, 0, BAR + 0x70, true}, {2, 2, BAR, false},
      {2, 2, BAR + 0x1000, true}, {4, 0, BAR, false},       {2, 0, ~std::uint64_t{0} - 1, false},
  };
  for (const Case& c : cases) {
    const platform::PhysWindow window = machine->map_register_window(c.bus, 0, c.bar, c.address);
    EXPECT_EQ(window != platform::NO_WINDOW, c.mapped)
        << int{c.bus} << " BAR " << c.bar << " at " << std::hex << c.address;
    // Runs for NO_WINDOW too, so releasing a window that was never mapped has to be accepted.
    machine->release_physical_window(window);
  }
  const auto listed = machine->listed_bar(2, 0, 0);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->address, BAR);
  EXPECT_EQ(listed->size, 0x70u);
  // A BAR or function that is not listed still gives a value, with address 0. The arrow relies on
  // that, since it must not be used on an empty optional.
  EXPECT_EQ(machine->listed_bar(2, 0, 1)->address, 0u);  // nothing listed there
  EXPECT_EQ(machine->listed_bar(9, 0, 0)->address, 0u);  // no such function
}

}  // namespace
}  // namespace kvo::test
