// SPDX-License-Identifier: MIT
// A load says Ok only for values that reached the EEPROM: failed accesses, late mismatches,
// and images the simulated board cannot keep.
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

const std::string HALT_05 = "  -- KvoEep halted (error 05) --\n";
const std::string NEVER_READY =
    "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n";

std::string selected(std::uint16_t chip) {
  char text[64];
  std::snprintf(text, sizeof text, "Selected: %04x 2c6f [b:02 s:00 f:00]\n", chip);
  return text;
}

std::string register_mismatch(unsigned offset, std::uint32_t wrote, std::uint32_t read) {
  char text[96];
  std::snprintf(text, sizeof text, "ERROR: EEPROM offset:%02X  wrote:%08X  read:%08X\n", offset,
                wrote, read);
  return text;
}

std::string whole_mismatch(unsigned offset, std::uint16_t wrote, std::uint16_t read) {
  char text[96];
  std::snprintf(text, sizeof text,
                "ERROR: Unable to write to EEPROM (offset:%02X  wrote:%04X  read:%04X)\n", offset,
                wrote, read);
  return text;
}

std::string short_file(std::size_t length, unsigned image_size) {
  return "WARNING: File (" + std::to_string(length) + " bytes) is less than required size (" +
         std::to_string(image_size) + " bytes)\n";
}

// `seconds` as the timing line prints them: a ready wait that gives up has lasted 25 ms.
std::string register_load(std::size_t length, const std::string& write_phase,
                          const std::string& seconds = "0.00") {
  return "Load EEPROM file..........Ok (" + std::to_string(length) +
         " bytes)\nWriting data to EEPROM....00%\b\b\b" + write_phase + " -- Complete (" + seconds +
         " sec) --\n";
}

std::string whole_load(std::size_t length, const std::string& lines) {
  return "Loading EEPROM data (" + std::to_string(length) + " bytes) from file...\n" + lines +
         "...Done\n\n";
}

std::string too_large(std::size_t length, std::size_t reach) {
  return "ERROR: File (" + std::to_string(length) +
         " bytes) is larger than the EEPROM this chip can address (" + std::to_string(reach) +
         " bytes)\n";
}

struct FailedLoad {
  const char* name;
  ChipSetup chip;
  std::vector<std::uint8_t> file;
  std::string output;  // after the selection line
  std::size_t eeprom_size = 0;
  std::size_t zeroed_eeprom = 0;  // bytes of zeros the EEPROM holds before the load (0: erased)
};

std::vector<std::uint8_t> ones(std::size_t count) {
  return std::vector<std::uint8_t>(count, 0xFF);
}

// Zeros with the bytes at `offset`.
std::vector<std::uint8_t> zeros_with(std::size_t count, std::size_t offset,
                                     const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> file(count, 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

std::vector<std::uint8_t> with_tail(std::vector<std::uint8_t> head,
                                    const std::vector<std::uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A failed read delivers all ones and a failed write may leave a matching value behind:
// neither verifies. A file reaching beyond what the chip addresses is refused before the
// first write, the last value too; a later value a write-protected part keeps fails after
// earlier ones that matched.
TEST(LoadVerification, FailedAccessesAndLateMismatchesFailTheLoad) {
  const auto eeprom_512 = pattern_bytes(512, 7);
  const auto eeprom_256 = pattern_bytes(256, 8);
  const FailedLoad cases[] = {
      // A part that never gets ready ends the load at its first value, naming why.
      {"all ones onto a never-ready SPI part",
       {0x2350, 0, "", "stuck_busy = true"},
       ones(4),
       "Loading EEPROM data (4 bytes) from file...\n" + NEVER_READY},
      {"all ones onto a never-ready controller part",
       {0x2620, 0, "", "stuck_busy = true"},
       ones(4),
       short_file(4, 12176) + register_load(4, NEVER_READY, "0.03")},
      {"zeros onto a never-ready Microwire part",
       {0x4726, 0, "", "stuck_busy = true"},
       std::vector<std::uint8_t>(88, 0),
       register_load(88, NEVER_READY, "0.03")},
      {"only the last value lies beyond the EEPROM",
       {0x4726},
       with_tail(eeprom_512, ones(4)),
       too_large(516, 512)},
      {"a later value lies beyond the EEPROM",
       {0x4726},
       with_tail(eeprom_512, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
       too_large(520, 512)},
      {"only the last value lies beyond a one-address-byte part",
       {0x2350, 0, "reported_width = 1\n", "address_bytes = 1"},
       with_tail(eeprom_256, {0x11, 0x22}),
       too_large(258, 256),
       256},
      {"the last values lie beyond a one-address-byte part",
       {0x2350, 0, "reported_width = 1\n", "address_bytes = 1"},
       with_tail(eeprom_256, {0x11, 0x22, 0x33, 0x44}),
       too_large(260, 256),
       256},
      {"a later value differs on a write-protected Microwire part",
       {0x4726, 0, "", "write_protect = true"},
       zeros_with(88, 0x28, {0x11, 0x22, 0x33, 0x44}),
       register_load(88, register_mismatch(0x28, 0x22114433, 0)),
       0,
       512},
      {"one middle value differs on a write-protected SPI part",
       {0x2350, 0, "", "write_protect = true"},
       zeros_with(40, 0x10, {0x11, 0x22}),
       whole_load(40, whole_mismatch(0x10, 0x2211, 0)),
       0,
       8192},
      // The status register's block protection is why the writes are refused: the first
      // value line says so.
      {"two values differ on a block-protected SPI part",
       {0x2350, 0, "", "block_protect = 3"},
       zeros_with(40, 0x10, {0x11, 0x22, 0x33, 0x44}),
       whole_load(40,
                  "ERROR: Unable to write to EEPROM (offset:10  wrote:2211  read:0000): the "
                  "EEPROM's status register (0C) has block-protect bits set\n" +
                      whole_mismatch(0x12, 0x4433, 0)),
       0,
       8192},
  };
  for (const FailedLoad& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, c.chip);
    if (c.eeprom_size != 0) {  // a smaller part than the chip's usual one
      std::string text = read_text(machine);
      const std::string usual = "size = " + std::to_string(eeprom_size_for(c.chip.chip));
      text.replace(text.find(usual), usual.size(), "size = " + std::to_string(c.eeprom_size));
      write_file(machine, text);
    }
    if (c.zeroed_eeprom != 0) {
      write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(c.zeroed_eeprom, 0));
    }
    write_bytes(dir / "image.bin", c.file);
    const RunResult r = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(r.output, selected(c.chip.chip) + c.output + HALT_05);
    EXPECT_EQ(r.exit_code, 5);
  }
}

struct LostImage {
  const char* name;
  std::uint16_t chip;
  std::string output;  // after the selection line; @ stands for the machine's error line
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The simulated board keeps its EEPROM in image files: a load whose image cannot be written
// back never reached the EEPROM, and says so before any Ok.
TEST(LoadVerification, ImageTheBoardCannotWriteBackFailsTheLoad) {
  const std::vector<std::uint8_t> file = pattern_bytes(8, 2);
  const LostImage chips[] = {
      {"register image", 0x4726, short_file(8, 88) + register_load(8, "@")},
      {"register image with CRC", 0x2620, short_file(8, 12176) + register_load(8, "@")},
      {"whole EEPROM", 0x2350, whole_load(8, "@")},
  };
  const std::pair<const char*, const char*> images[] = {
      {"no-such-folder/eeprom.bin", "No such file or directory"},
      {"plain-file/eeprom.bin", "Not a directory"}};
  for (const LostImage& c : chips) {
    for (const auto& [image, reason] : images) {
      SCOPED_TRACE(std::string(c.name) + ", " + image);
      TempDir dir;
      write_file(dir / "plain-file", "not a folder");
      const auto machine = write_chip_machine(dir, {c.chip});
      std::string text = read_text(machine);
      std::string quoted = "\"";  // appended: g++ 12 at -O3 warns falsely on "\"" + string
      quoted.append(image).append("\"");
      text.replace(text.find("\"eeprom.bin\""), 12, quoted);
      write_file(machine, text);
      write_bytes(dir / "image.bin", file);
      const RunResult r = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                     {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
      const std::string line = "ERROR: Machine file \"" + machine.string() +
                               "\": the EEPROM image \"" + (dir / image).string() +
                               "\" of device 02:00.0 could not be written (" + reason + ")\n";
      std::string expected = selected(c.chip) + c.output + HALT_05;
      expected.replace(expected.find('@'), 1, line);
      EXPECT_EQ(r.output, expected);
      EXPECT_EQ(count_of(r.output, line), 1u);  // not once more at exit
      EXPECT_EQ(r.exit_code, 5);
    }
  }
}

// What stops working once the load's writes are out (the first flush).
enum class Death {
  link,     // configuration dwords but the IDs, and every register, read all ones
  windows,  // the chip's register window can no longer be mapped
};

// The chip's EEPROM link dies after the writes: each read of the final pass fails and delivers
// all ones, as a timeout or as a register window that is refused.
class LinkDiesAfterTheWrites final : public platform::ForwardingPlatform {
 public:
  LinkDiesAfterTheWrites(std::unique_ptr<platform::Platform> inner, Death death)
      : ForwardingPlatform(std::move(inner)), death_(death) {}
  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    const std::uint8_t code = ForwardingPlatform::bios_read_config_dword(bus, devfn, reg, value);
    if (dead(Death::link) && bus == 2 && devfn == 0 && reg != 0) value = 0xFFFFFFFF;
    return code;
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    const std::uint32_t value = ForwardingPlatform::window_read(window, width);
    return dead(Death::link) ? 0xFFFFFFFF : value;
  }
  platform::PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                           std::uint64_t address) override {
    if (dead(Death::windows)) return platform::NO_WINDOW;
    return ForwardingPlatform::map_register_window(bus, devfn, index, address);
  }
  bool flush() override {
    flushed_ = true;
    return ForwardingPlatform::flush();
  }

 private:
  [[nodiscard]] bool dead(Death death) const { return flushed_ && death_ == death; }
  Death death_;
  bool flushed_ = false;
};

// All ones written, and the final pass's reads fail with all ones: not one value was proven.
TEST(LoadVerification, FailedReadsOfTheFinalPassFailTheLoadThoughTheyMatchAllOnes) {
  struct Case {
    const char* name;
    std::uint16_t chip;
    std::vector<std::string> options;
    Death death;
    std::uint8_t fill;  // of the file, and the opposite of what the EEPROM holds before
    std::size_t file_size;
    std::string line;  // the output holds it
  } cases[] = {
      // The link no longer answers: the load ends there, naming why.
      {"SPI, a page per read",
       0x2350,
       {},
       Death::link,
       0xFF,
       32,
       "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n"},
      {"SPI, a value per read",
       0x2350,
       {"--page-size", "2"},
       Death::link,
       0xFF,
       32,
       "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n"},
      {"controller",
       0x2632,
       {},
       Death::link,
       0xFF,
       32,
       "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n"},
      // The registers cannot be reached any more: no value reads back.
      {"controller, register window refused", 0x2632, {}, Death::windows, 0xFF, 32, "ERROR: "},
      {"controller, register window refused, zeros",
       0x2632,
       {},
       Death::windows,
       0x00,
       32,
       "ERROR: "},
      {"Microwire, register window refused", 0x4726, {}, Death::windows, 0xFF, 88, "ERROR: "},
      {"Microwire, register window refused, zeros",
       0x4726,
       {},
       Death::windows,
       0x00,
       88,
       "ERROR: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {c.chip});
    write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(eeprom_size_for(c.chip),
                                                              static_cast<std::uint8_t>(~c.fill)));
    write_bytes(dir / "image.bin", std::vector<std::uint8_t>(c.file_size, c.fill));
    platform::set_current_platform(std::make_unique<LinkDiesAfterTheWrites>(
        sim::make_machine_file_platform(machine.string()), c.death));
    std::vector<std::string> args{"kvoeep", "--load", (dir / "image.bin").string(), "-d", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CaptureConsole console;
    const int code = app::run_program(args, console);
    platform::reset_current_platform();
    EXPECT_EQ(code, 5) << console.output();
    EXPECT_NE(console.output().find(c.line), std::string::npos) << console.output();
  }
}

// The board keeps the values but cannot write the image back once more after the CRC is
// stored (a disk that fills just then): the CRC never reached the EEPROM, so the load fails.
class SecondWriteBackFails final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  bool flush() override {
    const bool kept = ForwardingPlatform::flush();
    return ++flushes_ != 2 && kept;
  }
  std::vector<std::string> warnings() override {
    std::vector<std::string> lines = ForwardingPlatform::warnings();
    if (flushes_ >= 2) lines.push_back(CRC_NOT_KEPT);
    return lines;
  }
  static constexpr const char* CRC_NOT_KEPT = "ERROR: The EEPROM image could not be written back";

 private:
  int flushes_ = 0;
};

TEST(LoadVerification, CrcTheBoardCannotWriteBackFailsTheLoad) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620});
  write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(0x2620), 1));
  write_bytes(dir / "image.bin", pattern_bytes(64, 2));
  platform::set_current_platform(
      std::make_unique<SecondWriteBackFails>(sim::make_machine_file_platform(machine.string())));
  CaptureConsole console;
  const int code =
      app::run_program({"kvoeep", "--load", (dir / "image.bin").string(), "-d", "1"}, console);
  platform::reset_current_platform();
  EXPECT_EQ(code, 5) << console.output();
  EXPECT_NE(console.output().find(std::string("Calculate & update CRC....failed\n") +
                                  SecondWriteBackFails::CRC_NOT_KEPT + "\n"),
            std::string::npos)
      << console.output();
  EXPECT_EQ(console.output().find("Ok (CRC="), std::string::npos) << console.output();
}

}  // namespace
}  // namespace kvo::test
