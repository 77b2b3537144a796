// SPDX-License-Identifier: MIT
// Links that never answer: every access gives up in bounded time and says so.
#include <gtest/gtest.h>

#include "eeprom_handlers.h"
#include "eeprom_rig.h"
#include "ready_floor.h"

namespace kvo::eeprom {
namespace {

using test::EepromRig;

struct FaultCase {
  const char* name;
  ChipType chip;
  test::SimDevice device;
};

// Every read and write fails, reads give all ones, and nothing reaches the EEPROM.
TEST(EepromFaults, StuckLinksFailEveryAccess) {
  const FaultCase cases[] = {
      {"controller never ready", 0x2620, test::switch_device("", ", stuck_busy = true")},
      {"controller command never ends", 0x2620, test::switch_device("stuck_command = true")},
      {"controller without part", 0x2620, test::switch_device("", ", present = false")},
      {"spi never ready", 0x2350, test::pcie_bridge_device("", ", stuck_busy = true")},
      {"spi transfer never ends", 0x2350, test::pcie_bridge_device("stuck_transfer = true")},
      {"spi without part", 0x2350, test::pcie_bridge_device("", ", present = false")},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    DeviceList& l = rig.list();
    const DeviceLocator& at = rig.locator();
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    EXPECT_EQ(eeprom_read_32_handler(l, at, 8, u32), STATUS_FAILED);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(eeprom_read_16_handler(l, at, 10, u16), STATUS_FAILED);
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(eeprom_write_32_handler(l, at, 8, 0x11111111), STATUS_FAILED);
    EXPECT_EQ(eeprom_write_16_handler(l, at, 10, 0x2222), STATUS_FAILED);
    std::uint8_t flag = 0xEE;
    EXPECT_EQ(eeprom_probe_handler(l, at, flag), STATUS_FAILED);
    EXPECT_EQ(flag, 0);
    rig.flush();
    std::vector<std::uint8_t> untouched = test::patterned_image(256);
    untouched.resize(c.device.eeprom_size, 0xFF);
    EXPECT_EQ(test::read_bytes(rig.image_path()), untouched);
  }
}

// Links without a ready signal cannot tell a missing part: it reads as all ones.
TEST(EepromFaults, MissingPartOnLinksWithoutReadyReadsAllOnes) {
  const FaultCase cases[] = {
      {"microwire", 0x4726, test::local_bus_device(0x6C, 8, ", present = false")},
      {"config", 0x3813, test::p2p_bridge_device(0x54, 0, ", present = false")},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    std::uint32_t u32 = 0;
    EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 8, u32), STATUS_SUCCESS);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    std::uint8_t flag = 0xEE;
    EXPECT_EQ(eeprom_probe_handler(rig.list(), rig.locator(), flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 0);
  }
}

TEST(EepromFaults, ControllerGivesUpBeforeSendingAWrite) {
  struct Case {
    const char* name;
    std::string keys, eeprom;
    std::size_t control_writes;  // what reaches 0x260 before the controller gives up
  };
  const Case cases[] = {
      {"never ready", "", ", stuck_busy = true", 10000},
      {"command never ends", "stuck_command = true", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(0x2620, test::switch_device(c.keys, c.eeprom));
    EXPECT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 0, 0), STATUS_FAILED);
    const std::vector<std::uint32_t> writes = test::register_writes(rig.recorder(), 0x260);
    EXPECT_EQ(writes.size(), c.control_writes);
    for (std::uint32_t w : writes) EXPECT_EQ(w, 0xA000u);  // read-status commands only
    EXPECT_TRUE(test::register_writes(rig.recorder(), 0x264).empty());
  }
}

TEST(EepromFaults, CommandThatNeverEndsIsPolledAHundredThousandTimes) {
  EepromRig rig(0x2620, test::switch_device("stuck_command = true"));
  std::uint32_t value = 0;
  EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0, value), STATUS_FAILED);
  std::size_t polls = 0;
  for (const test::Access& a : rig.recorder().accesses()) {
    polls += a.kind == test::Access::memory_read && a.address == test::BAR0_ADDRESS + 0x260;
  }
  EXPECT_EQ(polls, 100000u);
}

TEST(EepromFaults, SpiGivesUpAfterItsBoundedPolls) {
  {
    // 200 status commands, each answered busy, take some 7 ms at 1 µs per access: the wait
    // goes on with a status command every 100 µs until 25 ms have passed. No read follows.
    EepromRig rig(0x2350, test::pcie_bridge_device("", ", stuck_busy = true"));
    const std::uint64_t start = platform::current_platform().now_us();
    std::uint16_t u16 = 0;
    EXPECT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0, u16), STATUS_FAILED);
    const std::uint64_t elapsed = platform::current_platform().now_us() - start;
    int polls = 0;
    int others = 0;
    int pauses = 0;
    bool paused_before_each = true;  // after the 200th command, a pause before every one
    bool paused = false;
    for (const test::Access& a : rig.recorder().accesses()) {
      if (a.kind == test::Access::wait) {
        pauses += a.value == 100 ? 1 : 0;
        paused = true;
      }
      if (a.kind != test::Access::config_write || a.address != 0x88) continue;
      if (a.value == 0x00050005) {
        if (polls >= 200 && !paused) paused_before_each = false;
        ++polls;
        paused = false;
      }
      others += (a.value & 0x00050000) == 0x00050000 && a.value != 0x00050005 ? 1 : 0;
    }
    EXPECT_GT(polls, 200);
    EXPECT_EQ(pauses, polls - 200);
    EXPECT_TRUE(paused_before_each);
    EXPECT_GE(elapsed, 25000u);
    EXPECT_LT(elapsed, 25300u);  // the attempt under way when 25 ms were reached, at most
    EXPECT_EQ(others, 0);
  }
  {
    // The first byte never leaves: the command is ended and nothing else is sent.
    EepromRig rig(0x2350, test::pcie_bridge_device("stuck_transfer = true"));
    EXPECT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0, 0x1234), STATUS_FAILED);
    std::vector<std::uint32_t> sent;
    std::size_t reads = 0;
    for (const test::Access& a : rig.recorder().accesses()) {
      if (a.kind == test::Access::config_write && a.address == 0x88) sent.push_back(a.value);
      reads += a.kind == test::Access::config_read && a.address == 0x88;
    }
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0x00050005, 0}));
    // The width, one idle read before the byte, then the bounded wait after it.
    EXPECT_EQ(reads, 1u + 1u + 100000u);
  }
}

TEST(EepromFaults, MicrowireWriteWithoutReadyStillDisablesWrites) {
  EepromRig rig(0x4726, test::local_bus_device(0x6C, 8, ", stuck_busy = true"));
  EXPECT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 0, 0xAAAA5555), STATUS_FAILED);
  // First pass only: enable, write with its data, disable. The second word is not tried.
  std::vector<unsigned> lengths;
  std::uint32_t previous = 0;
  for (std::uint32_t v : test::register_writes(rig.recorder(), 0x6C)) {
    const bool selected = (v & (1u << 25)) != 0;
    if (selected && (previous & (1u << 25)) == 0) lengths.push_back(0);
    if (selected && (v & (1u << 24)) != 0 && (previous & (1u << 24)) == 0) ++lengths.back();
    previous = v;
  }
  std::erase(lengths, 0u);
  EXPECT_EQ(lengths, (std::vector<unsigned>{11, 27, 11}));

  // A read waits for ready as a write does: it fails with all ones and sends no read command,
  // and a 16-bit write fails through its merge.
  rig.recorder().clear();
  std::uint32_t u32 = 0;
  EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0, u32), STATUS_FAILED);
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  for (std::uint32_t v : test::register_writes(rig.recorder(), 0x6C)) {
    EXPECT_EQ(v & (1u << 24), 0u) << std::hex << v;  // selected, never clocked
  }
  EXPECT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 2, 0x1234), STATUS_FAILED);
}

TEST(EepromFaults, FailedReadStopsTheMergedWrite) {
  // The controller never gets ready: the 16-bit write's read fails, so no write follows.
  EepromRig rig(0x2620, test::switch_device("", ", stuck_busy = true"));
  EXPECT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x0E, 0xBEEF), STATUS_FAILED);
  for (std::uint32_t w : test::register_writes(rig.recorder(), 0x260)) EXPECT_EQ(w, 0xA000u);
  EXPECT_EQ(test::register_writes(rig.recorder(), 0x260).size(), 10000u);  // one ready wait only
}

}  // namespace
}  // namespace kvo::eeprom

namespace kvo::eeprom {
namespace {

// A register space that cannot be reached (BAR 0 unassigned) is a failure of every access,
// not an absent EEPROM or a value of zero.
TEST(EepromFaults, UnassignedBarZeroFailsInsteadOfAnswering) {
  const struct {
    const char* name;
    ChipType chip;
    test::SimDevice device;
  } cases[] = {
      {"microwire",
       0x4726,
       {"model = \"local-bus\"\neeprom = { image = \"eeprom.bin\", size = 512 }\n", 512}},
      {"controller",
       0x2620,
       {"model = \"switch\"\neeprom = { image = \"eeprom.bin\", size = 16384 }\n", 16384}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EepromRig rig(c.chip, c.device, test::patterned_image(256));
    DeviceList& l = rig.list();
    const DeviceLocator& at = rig.locator();
    std::uint32_t presence = 7;
    EXPECT_EQ(eeprom_present_handler(l, at, presence), STATUS_MAP_FAILED);
    EXPECT_EQ(presence, EEPROM_ABSENT);
    std::uint32_t u32 = 0;
    EXPECT_EQ(eeprom_read_32_handler(l, at, 8, u32), STATUS_MAP_FAILED);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(eeprom_write_32_handler(l, at, 8, 0x11111111), STATUS_MAP_FAILED);
  }
}

// Where an access takes no time, the waits still end by the parts' own time: a dword written
// and read back, and a part that never gets ready, take the virtual time they take at 1 µs an
// access (one floor pause more at most) and a bounded number of accesses, not their whole counts.
TEST(EepromFaults, AtNoAccessCostTheWaitsEndByThePartsTime) {
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
  };
  const Case cases[] = {
      {"controller", 0x2620, test::switch_device()},
      {"spi", 0x2350, test::pcie_bridge_device()},
      {"microwire", 0x4726, test::local_bus_device(0x6C, 8)},
  };
  struct Cost {
    StatusCode status;
    std::uint64_t elapsed_us;
    std::size_t accesses;
  };
  // The write and read back, or on a never-ready part the write that fails.
  auto run = [](const Case& c, bool free_access, bool stuck) {
    test::SimDevice device = c.device;
    if (stuck) device.keys.insert(device.keys.find(" }\n"), ", stuck_busy = true");
    if (free_access) device.keys += "\n[machine]\naccess_ns = 0\n";
    EepromRig rig(c.chip, device);
    const std::uint64_t start = platform::current_platform().now_us();
    StatusCode status = eeprom_write_32_handler(rig.list(), rig.locator(), 0x40, 0x12345678);
    if (!stuck) {
      std::uint32_t value = 0;
      status = eeprom_read_32_handler(rig.list(), rig.locator(), 0x40, value);
      EXPECT_EQ(value, 0x12345678u);
    }
    return Cost{status, platform::current_platform().now_us() - start,
                rig.recorder().accesses().size()};
  };
  for (const Case& c : cases) {
    for (const bool stuck : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stuck ? ", never ready" : ""));
      const Cost costly = run(c, false, stuck);
      const Cost free = run(c, true, stuck);
      EXPECT_EQ(free.status, stuck ? STATUS_FAILED : STATUS_SUCCESS);
      EXPECT_EQ(free.status, costly.status);
      EXPECT_GE(free.elapsed_us, stuck ? 25000u : 5000u);
      EXPECT_LE(free.elapsed_us, costly.elapsed_us + READY_FLOOR_PAUSE_US);
      EXPECT_LE(free.accesses, 3 * costly.accesses) << costly.accesses;
    }
  }
}

}  // namespace
}  // namespace kvo::eeprom
