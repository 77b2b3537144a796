// SPDX-License-Identifier: MIT
// A chip whose layout reaches past the EEPROM the machine file gives it: the part wraps, as
// a smaller part does, and the simulated machine says so once the transfer has met it.
#include <gtest/gtest.h>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

struct WrapCase {
  const char* name;
  ChipSetup chip;
  std::uint32_t eeprom_size;  // smaller than the layout
  std::vector<std::string> args;
  std::size_t file_size;     // of image.bin, for a load
  std::string size_and_end;  // after "the EEPROM of device 02:00.0 holds "
  std::string needed;        // the size that would hold the layout
};

std::string wrap_line(const std::filesystem::path& machine, const WrapCase& c) {
  return "WARNING: Machine file \"" + machine.string() + "\": the EEPROM of device 02:00.0 holds " +
         c.size_and_end + ": it wraps at its size, so the end of the image lands over its start " +
         "(size = " + c.needed + " or more holds it)\n";
}

TEST(EepromWrap, LayoutPastTheEepromIsReportedOnce) {
  const WrapCase cases[] = {
      {"controller save",
       {0x2620},
       1024,
       {"-s", "out.bin", "-d", "1"},
       0,
       "1024 bytes but was addressed up to byte 12179",
       "12180"},
      {"microwire load",
       {0x4726},
       64,
       {"-l", "image.bin", "-d", "1"},
       88,
       "64 bytes but was addressed up to byte 87",
       "88"},
      {"spi load",
       {0x2350},
       256,
       {"-l", "image.bin", "-d", "1"},
       300,
       "256 bytes but was addressed up to byte 299",
       "300"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, c.chip);
    std::string text = read_text(machine);
    const std::string usual = "size = " + std::to_string(eeprom_size_for(c.chip.chip));
    text.replace(text.find(usual), usual.size(), "size = " + std::to_string(c.eeprom_size));
    write_file(machine, text);
    if (c.file_size != 0) write_bytes(dir / "image.bin", pattern_bytes(c.file_size, 5));
    const RunResult r = run_kvoeep(c.args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    const std::string line = wrap_line(machine, c);
    const auto at = r.output.find(line);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("WARNING: Machine file", at + 1), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace kvo::test
