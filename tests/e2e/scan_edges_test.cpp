// SPDX-License-Identifier: MIT
// Chips at the edges of the bus scan: on bus 0xFE, the last one scanned, and at function 7 of
// a slot whose eight functions all answer. Each is listed and reached, on the simulated bench
// and on a fake sysfs tree.
#include <gtest/gtest.h>

#include <cstdio>

#include "capture_console.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "linux_fake_sysfs.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t OTHER = 0x8086;  // another vendor
constexpr unsigned FULL_SLOT_BUS = 0x07;
constexpr std::uint32_t MULTI_FUNCTION = 0x00800000;  // header type bit 7, in dword 0x0C

// What --list shows of the two chips: the 0x2350 at 07:00.7, the 0x4726 at fe:00.0.
const std::string LISTED =
    "1\t07:00.7\t2350\t2c6f\t21\twhole EEPROM\n"
    "2\tfe:00.0\t4726\t2c6f\t0b\tregister image of 88 bytes without CRC\n";

std::string full_slot_text() {
  std::string text;
  for (unsigned f = 0; f < 7; ++f) {
    char device[96];
    std::snprintf(device, sizeof device,
                  "\n[[device]]\nlocation = \"07:00.%u\"\nvendor = 0x8086\ndevice = 0x%04X\n", f,
                  0x1500 + f);
    text += device;
  }
  return text;
}

TEST(ScanEdges, ChipsOnTheLastBusAndAtFunctionSevenOfAFullSlotAreListedAndReached) {
  TempDir dir;
  write_file(dir / "bench.toml",
             "[machine]\naccess_ns = 0\n" + full_slot_text() +
                 "\n[[device]]\nlocation = \"07:00.7\"\nvendor = 0x2C6F\ndevice = 0x2350\n"
                 "revision = 0x21\nheader_type = 1\nmodel = \"pcie-bridge\"\ntransfer_us = 0\n"
                 "eeprom = { image = \"spi.bin\", size = 8192, write_cycle_us = 0 }\n"
                 "\n[[device]]\nlocation = \"fe:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
                 "revision = 0x0B\nbars = [ { size = 0x200, address = 0xFE000000, type = "
                 "\"mem32\" } ]\nmodel = \"local-bus\"\n"
                 "eeprom = { image = \"microwire.bin\", size = 512, write_cycle_us = 0 }\n");
  const auto spi = whole_image_bytes(40, 5);
  write_bytes(dir / "spi.bin", spi);
  const auto microwire = pattern_bytes(512, 6);
  write_bytes(dir / "microwire.bin", microwire);
  const std::map<std::string, std::optional<std::string>> env = {
      {"KVOEEP_MACHINE", (dir / "bench.toml").string()}};

  const SeparateRun list = run_kvoeep_apart({"--list"}, env, dir.path());
  EXPECT_EQ(list.exit_code, 0) << list.errors;
  EXPECT_EQ(list.output, LISTED);
  const RunResult spi_save = run_kvoeep({"-s", "spi-saved.bin", "-d", "1"}, "", env, dir.path());
  EXPECT_EQ(spi_save.exit_code, 0) << spi_save.output;
  EXPECT_EQ(read_bytes(dir / "spi-saved.bin"), spi);
  const RunResult microwire_save =
      run_kvoeep({"-s", "microwire-saved.bin", "--device", "fe:00.0"}, "", env, dir.path());
  EXPECT_EQ(microwire_save.exit_code, 0) << microwire_save.output;
  EXPECT_EQ(read_bytes(dir / "microwire-saved.bin"),
            std::vector<std::uint8_t>(microwire.begin(), microwire.begin() + 88));
}

TEST(ScanEdges, ALinuxTreeListsTheSameChipsAtTheSameEdges) {
  FakeSysfs sysfs;
  for (unsigned f = 0; f < 7; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x:00.%u", FULL_SLOT_BUS, f);
    sysfs.add_function(name, OTHER, static_cast<std::uint16_t>(0x1500 + f));
    if (f == 0) sysfs.put_dword(name, 0x0C, MULTI_FUNCTION);
  }
  sysfs.add_function("0000:07:00.7", KVO_VENDOR_ID, 0x2350);
  sysfs.put_dword("0000:07:00.7", 0x08, 0x06040021);  // a bridge, revision 0x21
  sysfs.put_dword("0000:07:00.7", 0x0C, 0x00010000);  // header type 1
  sysfs.add_function("0000:fe:00.0", KVO_VENDOR_ID, 0x4726);
  sysfs.put_dword("0000:fe:00.0", 0x08, 0x0680000B);  // revision 0x0B
  platform::set_current_platform(sysfs.platform());
  CaptureConsole console;
  const int code = app::run_program({"kvoeep", "--list"}, console);
  platform::reset_current_platform();
  service::reset_service();
  EXPECT_EQ(code, 0) << console.output();
  EXPECT_EQ(console.standard_output(), LISTED) << console.standard_error();
}

}  // namespace
}  // namespace kvo::test
