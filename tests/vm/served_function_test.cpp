// SPDX-License-Identifier: MIT
// The served function answers the proxy's accesses as the bench's function would.
#include "served_function.h"

#include <gtest/gtest.h>

#include "sim/sim_machine.h"

namespace kvo::vm {
namespace {

constexpr const char* MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
class = 0x068000
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
model = "local-bus"
registers = { "0x74" = 0x0A, "0x70" = 0x11223344 }
)";
constexpr std::uint64_t BAR = 0xFE000000;

ServedFunction served() {
  const sim::LoadResult loaded = sim::load_machine_text(MACHINE, "served.toml", ".");
  EXPECT_TRUE(loaded.desc) << loaded.error;
  return ServedFunction(*loaded.desc, {2, 0, 0});
}

TEST(ServedFunction, ConfigurationAccessesOfEveryWidthReachTheirBytes) {
  ServedFunction function = served();
  EXPECT_EQ(function.config_read(0, 4), 0x47262C6Fu);
  EXPECT_EQ(function.config_read(2, 2), 0x4726u);
  EXPECT_EQ(function.config_read(1, 1), 0x2Cu);
  function.config_write(0x40, 0xAABBCCDD, 4);
  function.config_write(0x41, 0x12, 1);  // one byte, the others stay
  EXPECT_EQ(function.config_read(0x40, 4), 0xAABB12DDu);
  function.config_write(0x10, 0xFFFFFFFF, 4);  // the proxy sizes the BAR
  EXPECT_EQ(function.config_read(0x10, 4), 0xFFFFFE00u);
  EXPECT_EQ(function.config_read(0x100, 4), 0xFFFFFFFFu);  // past what the guest sees
  function.reset();
  EXPECT_EQ(function.config_read(0x10, 4), BAR);
  EXPECT_EQ(function.config_read(0x40, 4), 0u);
}

TEST(ServedFunction, BarAccessesReachTheModelAtTheBarsCurrentAddress) {
  ServedFunction function = served();
  EXPECT_EQ(function.bar_read(BAR + 0x74, 4, true), 0x0Au);
  EXPECT_EQ(function.bar_read(BAR + 0x70, 8, true), 0x0000000A11223344u);  // two dwords
  EXPECT_EQ(function.bar_read(BAR + 0x72, 2, true), 0x1122u);
  EXPECT_EQ(function.bar_read(BAR + 0x74, 4, false), 0xFFFFFFFFu);  // an I/O access
  EXPECT_EQ(function.bar_read(BAR + 0x200, 4, true), 0xFFFFFFFFu);  // past the BAR
  function.config_write(0x10, 0xC0000000, 4);                       // the guest moves it
  EXPECT_EQ(function.bar_read(0xC0000074, 4, true), 0x0Au);
  function.bar_write(0xC0000070, 0x55, 4, true);
  EXPECT_EQ(function.bar_read(0xC0000070, 4, true), 0x55u);
  function.config_write(0x04, 0, 2);  // memory decoding off: nothing answers
  EXPECT_EQ(function.bar_read(0xC0000070, 4, true), 0xFFFFFFFFu);
  EXPECT_EQ(function.counts().stray, 3u);
}

// An image that exists but cannot be read is no erased part: the server does not start.
TEST(ServedFunction, ImageThatCannotBeReadIsRefused) {
  const std::filesystem::path dir = testing::TempDir();
  std::filesystem::create_directories(dir / "served-folder.bin");
  const sim::LoadResult loaded = sim::load_machine_text(
      std::string(MACHINE) + "eeprom = { image = \"served-folder.bin\" }\n", "served.toml", dir);
  ASSERT_TRUE(loaded.desc) << loaded.error;
  try {
    ServedFunction function(*loaded.desc, {2, 0, 0});
    ADD_FAILURE() << "served an image that cannot be read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot be read (it is a folder)"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace kvo::vm
