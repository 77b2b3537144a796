// SPDX-License-Identifier: MIT
// Save and load from the command line to the simulated EEPROM for every row of the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

// Runs the program on simulated chips, one save or load at a time, and compares its printed text,
// exit code and files with expected ones built by the helpers here. A catalogue test ties
// REGISTER_ROWS and WHOLE_CHIPS to CHIP_CATALOGUE, since the loops in the other tests reach just
// the chips in those two tables. Each run gets its own TempDir, filled before the program starts,
// so no state passes from one chip to the next.
std::string selected_line(std::uint16_t chip) {
  char text[64];
  std::snprintf(text, sizeof text, "Selected: %04x 2c6f [b:02 s:00 f:00]\n", chip);
  return text;
}

// Gives one figure per 1024-byte step, taken at the step's start and rounded down, so 100% is
// never printed and a length of 88 gives just 00%. The three backspaces move the cursor back over
// the two digits and the percent sign.
std::string progress_for(std::size_t length) {
  std::string text;
  for (std::size_t offset = 0; offset < length; offset += 1024) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%02zu%%\b\b\b", offset * 100 / length);
    text += figure;
  }
  return text;
}

// A chip the catalogue lets the program transfer is exercised here: a new catalogue row
// without its row in REGISTER_ROWS or WHOLE_CHIPS fails.
TEST(TransferRows, EveryTransferableChipOfTheCatalogueHasARow) {
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    SCOPED_TRACE(hex(chip.type));
    // The lambda is called on the spot, so rows_of is the list of this chip's revisions and not a
    // function.
    const auto rows_of = [&] {
      std::vector<std::uint8_t> revisions;
      for (const RegisterRow& row : REGISTER_ROWS) {
        if (row.chip == chip.type) revisions.push_back(row.revision);
      }
      return revisions;
    }();
    const bool whole = std::ranges::find(WHOLE_CHIPS, chip.type) != std::end(WHOLE_CHIPS);
    switch (chip.transfer) {
      case FileTransfer::register_image:
        EXPECT_FALSE(whole);
        // A second image size needs a row on each side of its revision.
        EXPECT_EQ(rows_of.size(), chip.image.large_bytes != 0 ? 2u : 1u);
        break;
      case FileTransfer::whole_eeprom:
        EXPECT_TRUE(rows_of.empty());
        EXPECT_TRUE(whole);
        break;
      case FileTransfer::refused:
        EXPECT_TRUE(rows_of.empty());
        EXPECT_FALSE(whole);
        break;
    }
  }
}

TEST(RegisterImage, SaveGivesTheExactFileForEveryRow) {
  for (const RegisterRow& row : REGISTER_ROWS) {
    SCOPED_TRACE(hex(row.chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {row.chip, row.revision});
    const auto eeprom = pattern_bytes(eeprom_size_for(row.chip), row.chip + row.revision);
    write_bytes(dir / "eeprom.bin", eeprom);
    // The stored CRC dword is part of the file: a 12176-byte image with a CRC saves 12180 bytes.
    const std::size_t saved = row.image_size + (row.crc ? 4 : 0);

    const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(r.output, selected_line(row.chip) +
                            "Writing EEPROM data to file \"out.bin\".....Ok (" +
                            std::to_string(saved) + " bytes)\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(dir / "out.bin"), register_file_from_eeprom(eeprom, saved, row.width));
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);  // a save changes nothing
  }
}

TEST(RegisterImage, LoadWritesVerifiesAndStoresTheCrcForEveryRow) {
  for (const RegisterRow& row : REGISTER_ROWS) {
    SCOPED_TRACE(hex(row.chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {row.chip, row.revision});
    const std::size_t length = row.image_size + (row.crc ? 4 : 0);
    // On a chip with a CRC the last four bytes are pattern bytes too, not a CRC of the image, so
    // the program has to replace them for the CRC check below to pass.
    const auto file = pattern_bytes(length, 7 * row.chip);
    write_bytes(dir / "image.bin", file);

    const RunResult r = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    const auto eeprom = read_bytes(dir / "eeprom.bin");
    // Stops here on a short image, because the reads and iterators below go up to length without
    // checking.
    ASSERT_EQ(eeprom.size(), eeprom_size_for(row.chip));
    std::string expected = selected_line(row.chip) + "Load EEPROM file..........Ok (" +
                           std::to_string(length) + " bytes)\nWriting data to EEPROM...." +
                           progress_for(length) + "Ok \n";
    if (row.crc) {
      // Computed over what the EEPROM now holds, because the file can differ from it in byte
      // order.
      const std::uint32_t crc = image_crc(eeprom, row.image_size);
      EXPECT_EQ(le32(eeprom, row.image_size), crc);
      char line[64];
      std::snprintf(line, sizeof line, "Calculate & update CRC....Ok (CRC=%08X)\n", crc);
      expected += line;
    }
    expected += " -- Complete (0.00 sec) --\n";
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exit_code, 0);
    // Everything but the CRC dword is the file in the EEPROM's byte order.
    auto written = register_file_from_eeprom(file, row.image_size, row.width);
    // The helper that turns EEPROM bytes into file order is used here in the other direction,
    // which works because swapping bytes within a value undoes itself.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), eeprom.begin()));
    EXPECT_TRUE(std::all_of(eeprom.begin() + length, eeprom.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
  }
}

TEST(RegisterImage, ProgressOfTheLargestImage) {
  // Spelled out so that the helper the load test relies on is itself checked. There are twelve
  // steps, from 0 to 11264: 2048 * 100 / 12180 is 16.8 and prints 16, and the last one prints 92.
  EXPECT_EQ(progress_for(12180),
            "00%\b\b\b08%\b\b\b16%\b\b\b25%\b\b\b33%\b\b\b42%\b\b\b50%\b\b\b58%\b\b\b67%\b\b\b"
            "75%\b\b\b84%\b\b\b92%\b\b\b");
}

// An erased EEPROM with a header of A = 0x10 (at 2) and B = 0x0C (at 0x14): 34 bytes.
std::vector<std::uint8_t> header_image(std::size_t size) {
  std::vector<std::uint8_t> eeprom(size, 0xFF);
  const auto body = pattern_bytes(34, 99);
  std::copy(body.begin(), body.end(), eeprom.begin());
  // The saved size is the two header bytes plus 6: 16 + 12 + 6 = 34. Counting the high byte set
  // next would make A 0x110 and the size 290.
  eeprom[2] = 0x10;
  eeprom[3] = 0x01;  // only the low byte counts
  eeprom[0x14] = 0x0C;
  eeprom[0x15] = 0x00;
  return eeprom;
}

TEST(WholeEeprom, SaveTakesTheSizeFromTheHeader) {
  for (std::uint16_t chip : WHOLE_CHIPS) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    const auto eeprom = header_image(eeprom_size_for(chip));
    write_bytes(dir / "eeprom.bin", eeprom);
    // The -n 100 must not change the result: the size still comes from the header.
    const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1", "-n", "100"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(r.output, selected_line(chip) +
                            "Writing EEPROM data (34 bytes) to file \"out.bin\"...\n...Done\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(dir / "out.bin"),
              std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + 34));
  }
}

// No eeprom.bin is written, so both header bytes read 0xFF and the size is 255 + 255 + 6 = 516.
TEST(WholeEeprom, ErasedEepromSaves516Bytes) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2350});
  const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1"}, "",
                                 {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(dir / "out.bin"), std::vector<std::uint8_t>(516, 0xFF));
}

TEST(WholeEeprom, LoadWritesTheFileAndVerifies) {
  for (std::uint16_t chip : WHOLE_CHIPS) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    const auto file = pattern_bytes(35, chip);  // odd length: the byte after it stays erased
    write_bytes(dir / "image.bin", file);
    const RunResult r = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(r.output,
              selected_line(chip) + "Loading EEPROM data (35 bytes) from file...\n...Done\n\n");
    EXPECT_EQ(r.exit_code, 0);
    const auto eeprom = read_bytes(dir / "eeprom.bin");
    // Index 35 is read below, so at least 36 bytes are needed.
    ASSERT_GE(eeprom.size(), 36u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), eeprom.begin()));
    EXPECT_EQ(eeprom[35], 0xFF);
  }
}

}  // namespace
}  // namespace kvo::test
