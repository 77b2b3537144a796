// SPDX-License-Identifier: MIT
// The EEPROM backing store: loading the image, erased defaults, wrapping and the safe flush.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "model_test_kit.h"
#include "sim/models/eeprom_store.h"

namespace kvo::test {
namespace {

using sim::EepromDescription;
using sim::EepromStore;

// Exercises an EEPROM whose contents come from an image file on first use, with 0xFF for bytes the
// file lacks and addresses that wrap at the part's size. Changes stay in memory until flush writes
// them back. The store tests follow that path in a temporary folder: prepare an image, build the
// store, read or write, flush, and look at the file. An image that is already unusable when the
// store is built throws, while one that goes bad later leaves the part erased and leaves a note.
// Further tests cover the default sizes and the factory that builds the device models.
EepromDescription image_description(const std::filesystem::path& image, std::uint32_t size) {
  EepromDescription desc;
  desc.image = image;
  desc.size = size;
  return desc;
}

TEST(ModelEepromStore, MissingImageIsErasedAndCreatedOnlyByAWrite) {
  TempDir dir;
  EepromStore store(image_description(dir / "u5.bin", 8), 256, "device 02:00.0");
  EXPECT_EQ(store.size(), 8u);
  EXPECT_EQ(store.read_word(6), 0xFFFF);
  // Nothing was written to the part, so the flush has nothing to save: it succeeds and makes no
  // file.
  ASSERT_TRUE(store.flush());
  EXPECT_FALSE(std::filesystem::exists(dir / "u5.bin"));

  // The word is stored low byte first, 0xEF at 2 and 0xBE at 3. The new file holds all 8 bytes of
  // the part, with the untouched ones as 0xFF.
  store.write_word(2, 0xBEEF);
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read_bytes(dir / "u5.bin"),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Only the image is left in the folder: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ModelEepromStore, ShortImageIsPaddedWithErasedBytesAndAddressesWrap) {
  TempDir dir;
  write_bytes(dir / "u5.bin", {0x11, 0x22, 0x33});
  EepromStore store(image_description(dir / "u5.bin", 4), 256, "device 02:00.0");
  EXPECT_EQ(store.read_word(0), 0x2211);
  // Byte 2 is the file's last one and byte 3 is padding: 0x33 | 0xFF << 8 = 0xFF33.
  EXPECT_EQ(store.read_word(2), 0xFF33);
  EXPECT_EQ(store.read(5), 0x22);  // address 5 of a 4-byte part is address 1
  // 7 % 4 = 3, so this replaces the padding byte read just above.
  store.write(7, 0x44);
  EXPECT_EQ(store.read(3), 0x44);
}

// An image larger than the part is a wrong description; one that exists but cannot be read
// is said by read_image(), before a transfer, with the reason, and is never written over.
TEST(ModelEepromStore, UnusableImagesGiveAPlainReason) {
  TempDir dir;
  write_bytes(dir / "big.bin", std::vector<std::uint8_t>(9, 0));
  std::filesystem::create_directory(dir / "folder.bin");
  mkfifo((dir / "fifo.bin").c_str(), 0644);
  try {
    EepromStore store(image_description(dir / "big.bin", 8), 256, "device 02:00.0");
    ADD_FAILURE() << "an image larger than the part was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "device 02:00.0: EEPROM image \"" + (dir / "big.bin").string() +
                            "\" holds 9 bytes, more than the EEPROM's 8");
  }
  const struct {
    std::filesystem::path image;
    const char* reason;
  } unreadable[] = {{dir / "folder.bin", "it is a folder"},
                    {dir / "fifo.bin", "it is not a regular file"}};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.image);
    EepromStore store(image_description(c.image, 8), 256, "device 02:00.0");
    EXPECT_EQ(store.read_image(), "device 02:00.0: EEPROM image \"" + c.image.string() +
                                      "\" cannot be read (" + c.reason + ")");
    store.write(0, 0x12);
    EXPECT_TRUE(store.flush());
    EXPECT_FALSE(std::filesystem::is_regular_file(c.image));  // not written over
  }
  EepromStore missing(image_description(dir / "none.bin", 8), 256, "device 02:00.0");
  EXPECT_EQ(missing.read_image(), std::nullopt);  // an erased part, said by its own note
  // A chip without its part reads all ones whatever the file: its image is no reason to stop.
  EepromDescription absent = image_description(dir / "folder.bin", 8);
  absent.present = false;
  EXPECT_EQ(EepromStore(absent, 256, "device 02:00.0").read_image(), std::nullopt);
}

// Faults given twice for one value: of two read faults the earlier failure holds, and the
// stuck bits of two entries for one byte both stick.
TEST(ModelEepromStore, FaultsGivenTwiceForOneValueCombine) {
  EepromDescription desc;
  desc.size = 16;
  desc.read_fails_at = {{7, 3}, {6, 1}};  // one 16-bit value at 6
  desc.stuck_bits = {{2, 0x0F, 0x05}, {2, 0xC0, 0x80}};
  EepromStore store(desc, 16, "device 02:00.0", 2);
  EXPECT_FALSE(store.read_fails(6));
  EXPECT_FALSE(store.read_fails(7));  // the second byte of the value counts no read
  EXPECT_TRUE(store.read_fails(6));
  EXPECT_EQ(store.read(2), 0xB5);  // 0xFF with bits 3:0 at 0101 and bits 7:6 at 10
}

TEST(ModelEepromStore, WritesThatNeverReachTheFile) {
  TempDir dir;
  // An absent or protected part drops the write, so the byte still reads as erased. With persist
  // off the write does take effect in memory, hence 0x5A, but is not saved. In all three cases
  // flush reports success, as there is nothing it was meant to save.
  struct Case {
    const char* name;
    bool present, write_protect, persist;
    std::uint8_t read_back;
  } cases[] = {
      {"absent part", false, false, true, 0xFF},
      {"write protected", true, true, true, 0xFF},
      {"not persisted", true, false, false, 0x5A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto desc = image_description(dir / "u5.bin", 16);
    desc.present = c.present;
    desc.write_protect = c.write_protect;
    desc.persist = c.persist;
    EepromStore store(desc, 256, "device 02:00.0");
    store.write(0, 0x5A);
    EXPECT_EQ(store.read(0), c.read_back);
    ASSERT_TRUE(store.flush());
    EXPECT_FALSE(std::filesystem::exists(dir / "u5.bin"));
  }
}

TEST(ModelEepromStore, FlushWritesThroughASymbolicLink) {
  TempDir dir;
  write_bytes(dir / "real.bin", {0, 0});
  std::filesystem::create_symlink(dir / "real.bin", dir / "link.bin");
  EepromStore store(image_description(dir / "link.bin", 2), 256, "device 02:00.0");
  store.write(1, 0x77);
  ASSERT_TRUE(store.flush());
  // Renaming a temporary file over the link's own path would turn the link into a plain file and
  // leave real.bin unchanged. The two checks together rule that out.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(read_bytes(dir / "real.bin"), (std::vector<std::uint8_t>{0, 0x77}));
}

TEST(ModelEepromStore, FailedFlushKeepsTheChangesForTheNextOne) {
  TempDir dir;
  EepromStore store(image_description(dir / "sub" / "u5.bin", 2), 256, "device 02:00.0");
  store.write(0, 0x01);
  EXPECT_FALSE(store.flush());  // the folder does not exist yet
  std::filesystem::create_directory(dir / "sub");
  // Works only if the failed flush left the changes marked as unsaved; otherwise this one would
  // return true without writing a file.
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read_bytes(dir / "sub" / "u5.bin"), (std::vector<std::uint8_t>{0x01, 0xFF}));
}

TEST(ModelEepromStore, DefaultSizesPerModel) {
  EepromDescription six_bits;
  // Six address bits select 64 words of two bytes each, hence the 128 bytes expected for local_bus
  // below instead of its usual 512.
  six_bits.address_bits = 6;
  struct Case {
    sim::ModelKind kind;
    EepromDescription desc;
    std::uint32_t size;
  } cases[] = {
      {sim::ModelKind::local_bus, EepromDescription{}, 512},
      {sim::ModelKind::local_bus, six_bits, 128},
      {sim::ModelKind::switch_group, EepromDescription{}, 16384},
      {sim::ModelKind::pcie_bridge, EepromDescription{}, 8192},
      {sim::ModelKind::p2p_bridge, EepromDescription{}, 256},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::default_eeprom_size(c.kind, c.desc), c.size);
}

TEST(ModelFactory, BuildsOneModelPerKindWithItsDefaultBar) {
  FakeHost host;
  // A kind of none is not an error: the factory returns a null pointer, which a caller has to
  // allow for.
  EXPECT_EQ(sim::make_device_model(model_description(sim::ModelKind::none), host), nullptr);
  struct Case {
    sim::ModelKind kind;
    std::uint64_t bar0;
  } cases[] = {
      {sim::ModelKind::local_bus, 0x200},
      {sim::ModelKind::switch_group, 0x40000},
      {sim::ModelKind::pcie_bridge, 0},
      {sim::ModelKind::p2p_bridge, 0},
  };
  for (const auto& c : cases) {
    auto model = build_model(model_description(c.kind), host);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->default_bar0_size(), c.bar0);
  }
}

TEST(ModelFactory, ImageProblemsSurfaceFromTheFactory) {
  TempDir dir;
  // The description names no size, so the default of 256 bytes for a p2p_bridge applies, and 257
  // is one too many.
  write_bytes(dir / "big.bin", std::vector<std::uint8_t>(257, 0));
  FakeHost host;
  auto desc = model_description(sim::ModelKind::p2p_bridge);
  desc.eeprom->image = dir / "big.bin";
  EXPECT_THROW((void)sim::make_device_model(desc, host), std::runtime_error);
}

// The image is read when the part is first used: what the file holds then is what the part
// holds. An image that cannot be read by then reads as erased, keeps no write (the file is
// never written over with what was not read) and says so once.
TEST(ModelEepromStore, ContentsAreReadWhenFirstUsed) {
  TempDir dir;
  write_bytes(dir / "u5.bin", {0x11, 0x22});
  EepromStore store(image_description(dir / "u5.bin", 4), 256, "device 02:00.0");
  // The store already exists when the file changes. Reading 0x4433 and not 0x2211 shows that the
  // constructor kept none of the bytes.
  write_bytes(dir / "u5.bin", {0x33, 0x44});
  EXPECT_EQ(store.read_word(0), 0x4433);

  write_bytes(dir / "v6.bin", {0x55, 0x66});
  // The image has 2 bytes at this point and fits the 4-byte part, so the constructor accepts it.
  // It grows to 9 bytes before the first read, which then gives erased bytes instead of throwing.
  EepromStore lost(image_description(dir / "v6.bin", 4), 256, "device 02:00.0");
  write_bytes(dir / "v6.bin", std::vector<std::uint8_t>(9, 0x77));  // larger than the part now
  EXPECT_EQ(lost.read_word(0), 0xFFFF);
  lost.write_word(0, 0x1234);
  EXPECT_EQ(lost.read_word(0), 0xFFFF);
  // The write was dropped, so nothing is waiting to be saved: flush succeeds and the 9 bytes in
  // the file stay as they are.
  ASSERT_TRUE(lost.flush());
  EXPECT_EQ(read_bytes(dir / "v6.bin"), std::vector<std::uint8_t>(9, 0x77));
  const auto note = lost.take_missing_image_note();
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("could not be read when first used (it grew past the part)"),
            std::string::npos)
      << *note;
  // Taking the note removes it, so a caller that asks again does not report the same image twice.
  EXPECT_FALSE(lost.take_missing_image_note().has_value());
}

}  // namespace
}  // namespace kvo::test
