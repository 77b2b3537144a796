// SPDX-License-Identifier: MIT
// The machine as a whole: the virtual clock, counters, flushing, the machine-file platform and
// the SimBench fixture.
#include <gtest/gtest.h>

#include "sim_bench.h"
#include "sim_fake_model.h"
#include "test_support.h"

namespace kvo::sim {
namespace {

using test::machine_from;

// Builds simulated machines from machine-file text and drives them as a program would, through
// BIOS configuration calls, the ports 0xCF8 and 0xCFC, and mapped memory windows. Time is virtual,
// so the expected clock is plain arithmetic on the accesses made. Tests that need to look inside a
// device pass a FakeModels factory, while the vanishing test uses make_device_model. The later
// tests load from a path on disk or through the process-wide current platform. Some tests append
// to this text, so its device table must stay last: keys added at the end then belong to 02:00.0.
constexpr const char* ONE_CHIP = R"(
[machine]
access_ns = 250
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
)";

TEST(SimClock, EveryAccessAddsAccessNsAndDelaysAdvanceWithoutSleeping) {
  test::FakeModels models;
  auto machine = machine_from(ONE_CHIP, models.factory());
  EXPECT_EQ(machine->now_us(), 0u);
  std::uint32_t value = 0;
  (void)machine->bios_read_config_dword(2, 0, 0, value);
  (void)machine->bios_write_config_dword(2, 0, 0x40, 1);
  (void)machine->bios_read_config_dword(2, 0, 0x02, value);  // refused calls take time too
  // Bit 31 enables the configuration cycle and bits 16 to 23 hold the bus, so 0x80020000 selects
  // register 0 of 02:00.0 for the next access to 0xCFC.
  machine->io_write_32(0xCF8, 0x80020000);
  (void)machine->io_read_32(0xCFC);
  // The device's BAR starts at 0xFE000000 and is 0x200 bytes long, so this address is offset 0x6C
  // inside it. Mapping and releasing the window add nothing to the counts below.
  const platform::PhysWindow window = machine->map_physical_window(0xFE00006C);
  (void)machine->window_read(window, 4);
  machine->window_write(window, 0, 2);
  machine->release_physical_window(window);

  // This is a copy of the counters at this point; the checks after the delay have to call
  // counters() again.
  SimCounters counters = machine->counters();
  EXPECT_EQ(counters.bios_calls, 3u);
  EXPECT_EQ(counters.port_accesses, 2u);
  EXPECT_EQ(counters.memory_accesses, 2u);
  EXPECT_EQ(counters.accesses, 7u);
  EXPECT_EQ(counters.virtual_ns, 7u * 250);
  // 1,500 ns is the clock with six accesses charged, although the machine has made seven by now.
  EXPECT_EQ(models.made[0]->seen_ns, 6u * 250);  // the model sees the clock of its access
  // Microseconds are rounded down: 1,750 ns reads as 1. The remainder is kept, so after the delay
  // the clock is 50,001,750 ns and reads as 50,001.
  EXPECT_EQ(machine->now_us(), 1u);

  machine->delay_us(50000);
  EXPECT_EQ(machine->now_us(), 50001u);
  EXPECT_EQ(machine->counters().accesses, 7u);  // a wait is no access
  (void)machine->acpi_table("MCFG");
  (void)machine->warnings();
  // Fetching an ACPI table and collecting warnings leave the clock where it was.
  EXPECT_EQ(machine->counters().virtual_ns, 7u * 250 + 50000u * 1000);
}

// The clock is checked after each access, so the sums are cumulative: the first case gives 300,
// 307 and 357 ns, the second 250, 500 and 500.
TEST(SimClock, EachKindOfAccessTakesItsOwnTime) {
  struct Case {
    const char* keys;
    std::uint64_t config_ns, io_ns, memory_ns;
  };
  const Case cases[] = {
      {"config_access_ns = 300\nio_access_ns = 7\nmemory_access_ns = 50\n", 300, 7, 50},
      {"memory_access_ns = 0\n", 250, 250, 0},  // the others take access_ns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string text = ONE_CHIP;
    // The keys go in before the first [[device]] header because a TOML key belongs to the table
    // opened last; placed at the end they would become device keys.
    text.insert(text.find("[[device]]"), c.keys);
    test::FakeModels models;
    auto machine = machine_from(text, models.factory());
    std::uint32_t value = 0;
    (void)machine->bios_read_config_dword(2, 0, 0, value);
    EXPECT_EQ(machine->counters().virtual_ns, c.config_ns);
    (void)machine->io_read_32(0xCFC);
    EXPECT_EQ(machine->counters().virtual_ns, c.config_ns + c.io_ns);
    const platform::PhysWindow window = machine->map_physical_window(0xFE00006C);
    (void)machine->window_read(window, 4);
    machine->release_physical_window(window);
    EXPECT_EQ(machine->counters().virtual_ns, c.config_ns + c.io_ns + c.memory_ns);
  }
}

TEST(SimClock, ZeroAccessTimeAndAGoodMachineHasNoWarnings) {
  auto machine = machine_from("[machine]\naccess_ns = 0\n");
  std::uint32_t value = 0;
  for (int i = 0; i < 100; ++i) (void)machine->bios_read_config_dword(0, 0, 0, value);
  EXPECT_EQ(machine->now_us(), 0u);
  machine->delay_us(3);
  EXPECT_EQ(machine->now_us(), 3u);
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(SimMachine, FlushReachesEveryModelAndDestructionFlushesAgain) {
  // Declared before the machine so that it outlives it: the flushes made during destruction are
  // still counted here.
  test::FakeModels models;
  auto machine = machine_from(std::string(ONE_CHIP) +
                                  "[[device]]\nlocation = \"03:00.0\"\nvendor = 1\ndevice = 2\n"
                                  "model = \"switch\"\n",
                              models.factory());
  ASSERT_EQ(models.made.size(), 2u);
  machine->flush();
  EXPECT_EQ(models.made[0]->flushes, 1);
  EXPECT_EQ(models.made[1]->flushes, 1);
  machine.reset();
  // Two models, each flushed once by the call and once by destruction, make 4. The total is read
  // because the machine is gone by now.
  EXPECT_EQ(models.flushes, 4);
}

// A function that vanishes after N accesses answers the first N, by any path, and then reads
// as an empty slot; its neighbours stay.
TEST(SimMachine, FunctionVanishesAfterItsAccesses) {
  // The key follows the text's last line and so applies to 02:00.0; the second device has the same
  // IDs but no limit.
  const std::string text = std::string(ONE_CHIP) + "vanishes_after = 4\n" +
                           "[[device]]\nlocation = \"03:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n";
  auto machine = machine_from(text, make_device_model);
  // The result is empty while the function is present and holds the message once it is lost.
  EXPECT_FALSE(machine->function_lost(2, 0));
  EXPECT_TRUE(machine->still_the_scanned_device(2, 0));
  std::uint32_t value = 0;
  const platform::PhysWindow control = machine->map_physical_window(0xFE00006C);
  ASSERT_EQ(machine->bios_read_config_dword(2, 0, 0, value), platform::BIOS_SUCCESSFUL);
  // Register 0 holds the device ID in the upper 16 bits and the vendor ID in the lower 16.
  EXPECT_EQ(value, 0x47262C6Fu);                             // 1
  machine->window_write(control, 0x00000055, 1);             // 2
  EXPECT_EQ(machine->window_read(control, 4), 0x18000055u);  // 3: present, data out high
  machine->io_write_32(0xCF8, 0x80020000);                   // the address port is no access
  EXPECT_EQ(machine->io_read_32(0xCFC), 0x47262C6Fu);        // 4
  EXPECT_EQ(machine->window_read(control, 4), 0xFFFFFFFFu);
  // The address port still selects 02:00.0, so it need not be written again.
  EXPECT_EQ(machine->io_read_32(0xCFC), 0xFFFFFFFFu);
  // The BIOS call still succeeds for a vanished function; only the all-ones value shows that
  // nothing answers.
  ASSERT_EQ(machine->bios_read_config_dword(2, 0, 0, value), platform::BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ASSERT_EQ(machine->bios_read_config_dword(3, 0, 0, value), platform::BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0x47262C6Fu);
  // The platform says so, as the OS does of a card pulled out; asking is no access.
  const std::string lost =
      "ERROR: 02:00.0 is no longer the device the scan found (2c6f:4726, now gone)";
  EXPECT_EQ(machine->function_lost(2, 0), lost + ": what was read from it is void");
  EXPECT_FALSE(machine->function_lost(3, 0));
  EXPECT_FALSE(machine->still_the_scanned_device(2, 0));
  EXPECT_EQ(machine->warnings(), std::vector<std::string>{lost + ": nothing is written to it"});

  // A limit of 0 makes the function absent from the first access, though the machine still builds.
  auto gone = machine_from(std::string(ONE_CHIP) + "vanishes_after = 0\n", make_device_model);
  ASSERT_EQ(gone->bios_read_config_dword(2, 0, 0, value), platform::BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST(SimMachine, ModelFactoryFailureNamesTheDevice) {
  const LoadResult loaded = load_machine_text(ONE_CHIP, "m.toml", {});
  ASSERT_TRUE(loaded.desc);
  // The return type must be spelled out: a body that only throws would be deduced as returning
  // void and would not fit ModelFactory.
  const ModelFactory failing = [](const DeviceDescription&,
                                  ModelHost&) -> std::unique_ptr<DeviceModel> {
    throw std::runtime_error("cannot read EEPROM image \"u5.bin\"");
  };
  try {
    (void)build_machine(*loaded.desc, failing);
    FAIL() << "build_machine should throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "device 02:00.0: cannot read EEPROM image \"u5.bin\"");
  }
}

TEST(SimMachineFile, ReadsTheFileOnTheFirstCall) {
  kvo::test::TempDir dir;
  const auto path = dir / "bench.toml";
  // The platform is created before the file exists, which proves that creating it does not read
  // the file.
  auto machine = make_machine_file_platform(path.string());
  kvo::test::write_file(path, "[[device]]\nlocation = \"00:02.0\"\nvendor = 0x2C6F\ndevice = 1\n");
  std::uint32_t value = 0;
  // The second argument packs slot and function as slot * 8 + function, so 00:02.0 is 0x10.
  ASSERT_EQ(machine->bios_read_config_dword(0, 0x10, 0, value), 0);
  EXPECT_EQ(value, 0x00012C6Fu);
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(SimMachineFile, AFileThatDoesNotLoadWarnsOnceAndLeavesNoDevices) {
  kvo::test::TempDir dir;
  struct Case {
    std::string file;
    std::string text;  // nothing: the file is not written
    // Left empty where the wording comes from the TOML parser; then only the prefix and the line
    // number are checked.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"absent.toml", "", "cannot read the file (No such file or directory)"},
      {"typo.toml", "[machine]\nacess_ns = 3\n",
       "line 2, column 1: unknown key \"acess_ns\" in [machine]"},
      {"syntax.toml", "[machine\n", ""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.file).string();
    if (!c.text.empty()) kvo::test::write_file(path, c.text);
    auto machine = make_machine_file_platform(path);
    // Here warnings() is itself the first call, so it triggers the load and already returns the
    // resulting error.
    const std::vector<std::string> warnings = machine->warnings();
    ASSERT_EQ(warnings.size(), 1u) << c.file;
    const std::string prefix = "ERROR: Machine file \"" + path + "\": ";
    if (c.reason.empty()) {
      // Finding the prefix at position 0 is a starts-with test; the column and the rest of the
      // message stay open.
      EXPECT_EQ(warnings[0].rfind(prefix + "line 1, column ", 0), 0u) << warnings[0];
    } else {
      EXPECT_EQ(warnings[0], prefix + c.reason);
    }
    // Collecting the warnings empties the list, so the error is not reported a second time.
    EXPECT_TRUE(machine->warnings().empty()) << c.file;
    std::uint32_t value = 0;
    EXPECT_EQ(machine->bios_read_config_dword(0, 0, 0, value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
  }
}

TEST(SimBenchFixture, MakesTheMachineCurrentAndDropsItAfterwards) {
  {
    // The inner scope matters: the fixture's destructor has to run before the second read below.
    kvo::test::SimBench bench("[[device]]\nlocation = \"00:00.0\"\nvendor = 0x2C6F\ndevice = 7\n");
    std::uint32_t value = 0;
    ASSERT_EQ(platform::current_platform().bios_read_config_dword(0, 0, 0, value), 0);
    EXPECT_EQ(value, 0x00072C6Fu);
    // The read went through current_platform(), so a count of 1 here shows that both names reach
    // the same machine.
    EXPECT_EQ(bench.machine().counters().bios_calls, 1u);
  }
  std::uint32_t value = 0;
  ASSERT_EQ(platform::current_platform().bios_read_config_dword(0, 0, 0, value), 0);
  EXPECT_EQ(value, 0xFFFFFFFFu);  // back to a machine without devices
  // The current platform is shared by the whole process, so it is reset for the tests that run
  // after this one.
  platform::reset_current_platform();
}

}  // namespace
}  // namespace kvo::sim
