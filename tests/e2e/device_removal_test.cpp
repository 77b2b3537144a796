// SPDX-License-Identifier: MIT
// A chip pulled out while a save or a verify reads it, or replaced by another after the scan:
// the run fails naming the function, never says Ok and leaves no file behind.
#include <gtest/gtest.h>

#include "capture_console.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "forwarding_platform.h"
#include "platform.h"
#include "run_program.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

constexpr unsigned ACCESSES_BEFORE_REMOVAL = 200;
const std::string LOST =
    "ERROR: 02:00.0 is no longer the device the scan found (2c6f:xxxx, now gone): what was read "
    "from it is void";

// The chip is pulled out a few hundred accesses after the run claims it: from then on its
// registers and its configuration space read all ones, and the platform says it is gone.
class PulledOut final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    const std::uint8_t code = ForwardingPlatform::bios_read_config_dword(bus, devfn, reg, value);
    if (gone()) value = 0xFFFFFFFF;
    return code;
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    const std::uint32_t value = ForwardingPlatform::window_read(window, width);
    return gone() ? 0xFFFFFFFF : value;
  }
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    if (accesses_ < ACCESSES_BEFORE_REMOVAL || bus != 2 || devfn != 0) return std::nullopt;
    return LOST;
  }
  std::unique_ptr<platform::DeviceClaim> claim_device(std::uint8_t bus,
                                                      std::uint8_t devfn) override {
    claimed_ = true;
    return ForwardingPlatform::claim_device(bus, devfn);
  }

 private:
  bool gone() { return claimed_ && ++accesses_ > ACCESSES_BEFORE_REMOVAL; }
  bool claimed_ = false;

  unsigned accesses_ = 0;
};

TEST(DeviceRemoval, ASaveOrVerifyOfAChipPulledOutFailsNamingIt) {
  for (const std::uint16_t chip : {0x4726, 0x2350, 0x2620}) {
    for (const char* operation : {"--save", "--verify"}) {
      SCOPED_TRACE(std::to_string(chip) + " " + operation);
      TempDir dir;
      const auto machine = write_chip_machine(dir, {chip});
      const std::string file = (dir / "image.bin").string();
      if (std::string(operation) == "--verify") {
        CaptureConsole saving;
        platform::set_current_platform(sim::make_machine_file_platform(machine.string()));
        ASSERT_EQ(app::run_program({"kvoeep", "--save", file, "-d", "1"}, saving), 0);
        platform::reset_current_platform();
      }
      platform::set_current_platform(
          std::make_unique<PulledOut>(sim::make_machine_file_platform(machine.string())));
      CaptureConsole console;
      const int code =
          app::run_program({"kvoeep", operation,
                            std::string(operation) == "--save" ? file + ".new" : file, "-d", "1"},
                           console);
      platform::reset_current_platform();
      EXPECT_EQ(code, 5) << console.output();
      EXPECT_NE(console.output().find(LOST + "\n"), std::string::npos) << console.output();
      EXPECT_EQ(console.output().find("Ok"), std::string::npos) << console.output();
      EXPECT_FALSE(std::filesystem::exists(file + ".new"));
    }
  }
}

// Another chip answers at the address once the run has claimed it: its EEPROM reads as well as
// the scanned chip's did, so only asking the platform after the reads shows that what was read
// is not the scanned chip's.
class ReplacedAfterScan final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    if (!claimed_ || bus != 2 || devfn != 0) return std::nullopt;
    return REPLACED;
  }
  std::unique_ptr<platform::DeviceClaim> claim_device(std::uint8_t bus,
                                                      std::uint8_t devfn) override {
    claimed_ = true;
    return ForwardingPlatform::claim_device(bus, devfn);
  }
  static constexpr char REPLACED[] =
      "ERROR: 02:00.0 is no longer the device the scan found (2c6f:xxxx, now 8086:1533): what "
      "was read from it is void";

 private:
  bool claimed_ = false;
};

TEST(DeviceRemoval, ASaveOrVerifyOfAChipReplacedAfterTheScanFailsWhateverItRead) {
  for (const std::uint16_t chip : {0x4726, 0x2620, 0x2350, 0x2632}) {
    for (const std::string operation : {"--save", "--verify"}) {
      SCOPED_TRACE(std::to_string(chip) + " " + operation);
      TempDir dir;
      const auto machine = write_chip_machine(dir, {chip});
      write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(chip), 3));
      const std::string saved = (dir / "saved.bin").string();
      CaptureConsole saving;
      platform::set_current_platform(sim::make_machine_file_platform(machine.string()));
      ASSERT_EQ(app::run_program({"kvoeep", "--save", saved, "-d", "1"}, saving), 0);
      platform::reset_current_platform();
      const std::string file = operation == "--save" ? (dir / "new.bin").string() : saved;
      platform::set_current_platform(
          std::make_unique<ReplacedAfterScan>(sim::make_machine_file_platform(machine.string())));
      CaptureConsole console;
      const int code = app::run_program({"kvoeep", operation, file, "-d", "1"}, console);
      platform::reset_current_platform();
      EXPECT_EQ(code, 5) << console.output();
      EXPECT_NE(console.output().find(std::string(ReplacedAfterScan::REPLACED) + "\n"),
                std::string::npos)
          << console.output();
      EXPECT_EQ(console.output().find("Ok"), std::string::npos) << console.output();
      EXPECT_EQ(console.output().find("Done"), std::string::npos) << console.output();
      EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
    }
  }
}

}  // namespace
}  // namespace kvo::test
