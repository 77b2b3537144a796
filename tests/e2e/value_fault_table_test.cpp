// SPDX-License-Identifier: MIT
// A value whose read fails, a write that is lost, a bit that sticks and a chip pulled out, for
// every transfer kind and family: each run ends with its exit code and first error line, the
// EEPROM holds exactly what landed, and no file keeps a byte that was not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Drives the program through a table of injected faults and compares what each run leaves with
// what a run without the fault leaves. A Table joins a chip family, a transfer kind and its rows,
// and the one parameterised test hands each row to check_row. That makes a sound run first,
// because the sound run's EEPROM is the source of the expected bytes and its trace tells when to
// pull the chip out. It then repeats the run with the fault written into the machine file. Runs
// share no state: run_on gives each a folder of its own and returns its results as values in an
// Outcome.
enum class Kind { save, load, changed_only, verify, backup_load, capture };
// When the chip is pulled out: never, at its first EEPROM access, half-way through them, or
// right after the last.
enum class Vanish { never, before, during, after };

// The members are filled by position, and the defaults at the end let families without a CRC stop
// at bar_size. bar also decides how access_of recognises the chip's EEPROM link: by memory
// addresses when it is set, by configuration registers when it is 0.
struct Family {
  const char* name;
  std::uint16_t chip;
  std::size_t file_bytes;  // the file a load takes
  std::size_t odd_bytes;   // an odd file, shorter than the image
  bool whole;              // a whole-EEPROM image, its size in its header
  std::uint64_t bar;       // the base of its registers in memory; 0: configuration window
  std::uint64_t bar_size;
  std::size_t crc_at = 0;  // the image CRC's offset, the image's size; 0: no CRC
  bool p2p = false;        // a PCI-to-PCI bridge: its EEPROM register in configuration space
};

// The file is 22 values of four bytes, the last at 84 (0x54). Cutting it to 87 bytes leaves that
// last value one byte short, so a load must read byte 87 from the part to complete it.
const Family LOCAL_BUS{"local bus", 0x4726, 88, 87, false, 0xFE000000, 0x200};
// The last four of the 12180 bytes are the CRC at 12176 (0x2F90). The odd file of 1001 bytes is
// 250 whole values and one byte of the value at 1000 (0x3E8).
const Family SWITCH_CRC{
    "switch, register image", 0x2620, 12180, 1001, false, 0xFD000000, 0x40000, 12176};
// With bar 0 the EEPROM accesses are looked for at configuration registers 0x084 and 0x088. The
// 102 bytes go as two-byte values, the last at 100 (0x64), so the odd file of 101 bytes ends
// inside it.
const Family SPI_BRIDGE{"pcie bridge", 0x2350, 102, 101, true, 0, 0};
// Only the capture reads this family's EEPROM; its link has no completion bit, so a read the
// chip never finishes cannot be told from data and has no row here.
const Family P2P_BRIDGE{"p2p bridge", 0x0059, 256, 255, false, 0, 0, 0, true};
// Has the same file sizes as SPI_BRIDGE, so the images built for both begin with the same bytes,
// but it is reached through registers in memory. Differences between the two sets of rows
// therefore come from how the parts are accessed.
const Family SWITCH_WHOLE{"switch, whole image", 0x2632, 102, 101, true, 0xFD000000, 0x40000};

// Bit 0 of a byte stuck at `value`; -1: none.
struct Stuck {
  std::uint32_t offset = 0;
  // A bit stuck at 0 is a real fault, so its absence needs a value of its own. with_stuck_bit and
  // stuck_keys both test the sign, and a default Stuck changes nothing in either.
  int value = -1;
};

// What the EEPROM holds afterwards: the bytes below `below` as a sound run leaves them (their
// stuck bit stuck), except [kept_from, kept_to), which keep the image's; the rest keep the
// image's. 0: untouched; ALL: as a sound run leaves it.
struct Landed {
  // An example: {44, 40, 42} means that bytes 0 to 39 and 42 to 43 are as after a sound run, while
  // 40, 41 and all from 44 on keep the old image. With one number, as in {44}, the kept range is
  // empty.
  std::size_t below = 0;
  std::size_t kept_from = 0;
  std::size_t kept_to = 0;
};
// Larger than any image, so the loop in expected_eeprom ends at the image's size instead.
// check_row also demands this very value of a load that exits with 0; a row giving the file's size
// there would fail.
constexpr std::size_t ALL = SIZE_MAX;

// One fault and all that is expected of the run it is put into. The functions below build rows by
// kind of fault, so that a table states just what differs.
struct Row {
  const char* name;
  // Goes into the eeprom entry of the machine file. check_row replaces it with the keys made from
  // `stuck` when that names a bit, so a row can carry one or the other but not both.
  std::string keys;  // fault keys of the part ("read_fails_at = [0x28]")
  Stuck stuck;
  Vanish vanish;
  bool odd_file;
  int exit_code;
  // Compared whole with first_error's result, so it holds no line break. Empty also fits a run
  // that fails without an error line, such as a verify that finds a difference and exits with 7.
  std::string error;  // the first error line, from "ERROR:" on; empty: none
  Landed eeprom;
  // Checked against the existence of the file at written_path. What the file holds is not in the
  // row: check_row compares it with the file from a run on a part that already reads that way.
  bool written;  // the saved file, the backup or the captured image was written
};

// The platform's line for a chip pulled out, before a write or after reads.
constexpr const char* UNWRITTEN = "nothing is written to it";
// In the tables this text goes with exit 5 and UNWRITTEN with exit 4. A save or a verify also ends
// with UNWRITTEN when the chip goes at its first EEPROM access, although neither was asked to
// write.
constexpr const char* VOID = "what was read from it is void";
std::string gone(const char* ids, const char* what) {
  return std::string("ERROR: 02:00.0 is no longer the device the scan found (") + ids +
         ", now gone): " + what;
}

Row row(const char* name, std::string keys, Stuck stuck, Vanish vanish, bool odd_file,
        int exit_code, std::string error, Landed eeprom, bool written) {
  // The braces fill Row by position, so the order here must follow the order of its members. The
  // two strings were taken by value and are moved on.
  return {name,      std::move(keys),  stuck,  vanish, odd_file,
          exit_code, std::move(error), eeprom, written};
}

// A failed read of the value that holds the offsets of `keys` ("read_fails_at = [0x28]").
Row read_fails(const char* name, std::string keys, int exit_code, std::string error, Landed eeprom,
               bool written) {
  // The empty Stuck has value -1, so check_row keeps these keys instead of replacing them.
  return row(name, std::move(keys), {}, Vanish::never, false, exit_code, std::move(error), eeprom,
             written);
}

// The same for the read of the byte past an odd file's end, on that file.
Row read_fails_past_odd_end(std::string keys, int exit_code, std::string error, Landed eeprom,
                            bool written) {
  // The one builder that sets odd_file, which makes check_row cut the file to the family's
  // odd_bytes. The keys must then name the first byte after that size: 87 for the local bus, 1001
  // for the register image, 101 for the whole images.
  return row("a failed read of the byte past an odd file's end", std::move(keys), {}, Vanish::never,
             true, exit_code, std::move(error), eeprom, written);
}

// A write of the value that holds `offset` that programs nothing.
Row lost_write(std::uint32_t offset, int exit_code, std::string error, Landed eeprom,
               bool written) {
  // `offset` is a byte offset, and how much is lost with it depends on the family: two bytes on
  // the local bus, one on the bridge, four on the switches. The caller gives that extent in
  // `eeprom`.
  return row("a lost write", "write_lost_at = [" + hex(offset) + "]", {}, Vanish::never, false,
             exit_code, std::move(error), eeprom, written);
}

// Bit 0 of a byte stuck as `stuck` says, whatever is written.
Row stuck_bit(Stuck stuck, int exit_code, std::string error, Landed eeprom, bool written) {
  // The keys stay empty because check_row makes them from `stuck`. It needs the Stuck itself as
  // well, to work out which bytes the part then holds and reads.
  return row("a stuck bit", "", stuck, Vanish::never, false, exit_code, std::move(error), eeprom,
             written);
}

// The chip pulled out `when`.
Row vanishes(Vanish when, int exit_code, std::string error, Landed eeprom, bool written) {
  // Indexed by Vanish, so the order must follow the enum. The empty first entry stands for `never`
  // and keeps the others in place: `during` is 2 and finds the third name.
  static const char* const NAMES[] = {"", "the chip vanishes before the transfer",
                                      "the chip vanishes during the transfer",
                                      "the chip vanishes after the transfer"};
  return row(NAMES[static_cast<int>(when)], "", {}, when, false, exit_code, std::move(error),
             eeprom, written);
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  // The whole image file after the run, also past the end of the transferred file, so a write
  // outside the file's range shows up too.
  std::vector<std::uint8_t> eeprom;
  // Without a value when the file does not exist, which differs from a file that exists and is
  // empty. Rows with `written` false expect the first.
  std::optional<std::vector<std::uint8_t>> written;  // out.bin, bak.bin or the captured image
  // Empty unless run_on was asked for a trace. The lines keep the order of the accesses, which
  // vanishing_point counts.
  std::vector<std::string> trace;
};

// The file names are relative to the run's folder and must agree with those that run_on creates
// and written_path looks up. A capture names no device, while the other kinds select number 1.
std::vector<std::string> arguments(Kind kind) {
  switch (kind) {
    case Kind::save:
      return {"-s", "out.bin", "-d", "1"};
    case Kind::load:
      return {"-l", "f.bin", "-d", "1"};
    case Kind::changed_only:
      return {"-l", "f.bin", "--changed-only", "-d", "1"};
    case Kind::verify:
      return {"--verify", "f.bin", "-d", "1"};
    case Kind::backup_load:
      return {"-l", "f.bin", "--backup", "bak.bin", "-d", "1"};
    // Capture leaves the switch for the return below it, so every path returns a value. Without a
    // default case, a compiler can warn when a new Kind is not handled here.
    case Kind::capture:
      break;
  }
  return {"--capture", "cap"};
}

// A plain load, a changed-only load and a verify have no output file. For them this gives out.bin,
// which their arguments do not name, and their rows expect it to be missing.
fs::path written_path(const TempDir& dir, Kind kind) {
  if (kind == Kind::backup_load) return dir / "bak.bin";
  // The capture names its image after the device's location, with 02:00.0 becoming 02-00-0.
  if (kind == Kind::capture) return dir / "cap/images/02-00-0.bin";
  return dir / "out.bin";
}

// Seed 11 here and seed 12 for the file in check_row make old and new contents differ, so bytes
// that landed can be told from bytes that did not. Single bytes may still agree by chance.
std::vector<std::uint8_t> eeprom_before(const Family& family) {
  // The pattern fills the whole part, which can be larger than the file. The bridge read through
  // configuration space takes its size from file_bytes, the same 256 that run_on writes into its
  // machine file.
  std::vector<std::uint8_t> bytes =
      pattern_bytes(family.p2p ? family.file_bytes : eeprom_size_for(family.chip), 11);
  if (family.whole) {
    // Laid over the start of the pattern, so the header gives the image's size and the bytes after
    // the image are still pattern.
    const std::vector<std::uint8_t> image = whole_image_bytes(family.file_bytes, 11);
    std::copy(image.begin(), image.end(), bytes.begin());
  }
  if (family.crc_at != 0) {  // a valid CRC, so that the image verifies
    const std::uint32_t crc = image_crc(bytes, family.crc_at);
    // The low byte goes first, and the multiplication binds tighter than the shift. A CRC of
    // 0x11223344 is stored as 44 33 22 11.
    for (unsigned i = 0; i < 4; ++i)
      bytes[family.crc_at + i] = static_cast<std::uint8_t>(crc >> 8 * i);
  }
  return bytes;
}

std::vector<std::uint8_t> with_stuck_bit(std::vector<std::uint8_t> bytes, const Stuck& stuck) {
  // Clears bit 0 and then sets it to the stuck value: 0x0F stuck at 0 becomes 0x0E, and 0x56 stuck
  // at 1 becomes 0x57. at() throws for an offset outside the image, so a mistyped row does not
  // pass unnoticed.
  if (stuck.value >= 0) bytes.at(stuck.offset) = (bytes.at(stuck.offset) & ~1u) | stuck.value;
  return bytes;
}

std::string stuck_keys(const Stuck& stuck) {
  // An empty result tells check_row to use the row's own keys. The mask of 1 below stands for the
  // same bit 0 that with_stuck_bit changes, so the two must be changed together.
  if (stuck.value < 0) return {};
  return "stuck_bits = [{ offset = " + hex(stuck.offset) +
         ", mask = 1, value = " + std::to_string(stuck.value) + " }]";
}

// One run of `kind` on the family's chip holding `image`, with the file `file` to load or
// verify.
Outcome run_on(const Family& family, Kind kind, const std::vector<std::uint8_t>& image,
               const std::vector<std::uint8_t>& file, const std::string& eeprom_keys,
               const std::string& device_keys = "", bool traced = false) {
  // One folder for each run, so no output file or changed image of an earlier run can be mistaken
  // for this one's. Whatever the caller needs is read into the Outcome before this function ends.
  TempDir dir;
  fs::path machine = dir / "bench.toml";
  // This family's machine file is written out here, since it needs its own model and header type;
  // the other families use the common helper. device_keys stands on lines before the eeprom entry
  // and must bring its own line break, while eeprom_keys goes inside the braces and gets a comma
  // just when there is something to separate.
  if (family.p2p) {
    write_file(
        machine,
        "[machine]\naccess_ns = 0\n[[device]]\nlocation = \"02:00.0\"\nvendor = 0x4D17\ndevice = " +
            hex(family.chip) + "\nmodel = \"p2p-bridge\"\nheader_type = 1\n" + device_keys +
            "eeprom = { image = \"eeprom.bin\", size = 256" +
            (eeprom_keys.empty() ? "" : ", " + eeprom_keys) + " }\n");
  } else {
    machine = write_chip_machine(dir, {family.chip, 0, device_keys, eeprom_keys});
  }
  write_bytes(dir / "eeprom.bin", image);
  // Written for every kind. A save and a capture do not name it in their arguments, so its
  // contents do not matter to them.
  write_bytes(dir / "f.bin", file);
  std::map<std::string, std::optional<std::string>> env{{"KVOEEP_MACHINE", machine.string()}};
  // Asked for just by the sound run of a row that pulls the chip out, the one case where accesses
  // are counted.
  if (traced) env["KVOEEP_TRACE"] = (dir / "trace.txt").string();
  const RunResult run = run_kvoeep(arguments(kind), "", env, dir.path());
  // The image is read back from its file after the program has ended, so this shows what really
  // reached the part and not what the program reported.
  Outcome outcome{run.exit_code, run.output, read_bytes(dir / "eeprom.bin"), std::nullopt, {}};
  if (fs::exists(written_path(dir, kind))) outcome.written = read_bytes(written_path(dir, kind));
  // written_path looks elsewhere for a backup and a capture, so without this check a stray out.bin
  // from those kinds would go unseen.
  if (kind != Kind::save) {
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
  if (traced) {
    std::ifstream in(dir / "trace.txt");
    for (std::string line; std::getline(in, line);) outcome.trace.push_back(line);
  }
  return outcome;
}

// The first error line of a run's output, from "ERROR:" to its end.
std::string first_error(const std::string& output) {
  // Text before the first "ERROR:" is skipped, and no match gives the empty string that rows
  // without an error line expect.
  const auto at = output.find("ERROR:");
  if (at == std::string::npos) return {};
  // The length is counted from `at`. If no line break follows, find gives npos and substr stops at
  // the end of the output.
  return output.substr(at, output.find('\n', at) - at);
}

// Whether a trace line is an access to the chip at 02:00.0, and whether to its EEPROM link.
struct Access {
  bool chip = false;
  // Set just together with `chip`, since both kinds of line require the chip to match first.
  // vanishing_point relies on this when it skips lines that are not the chip's.
  bool eeprom = false;
};

Access access_of(const Family& family, const std::string& line) {
  Access access;
  // Configuration lines have fixed columns: the location and a space fill 6 to 13, and the
  // register, such as 0x084, the five from 14. A change to the trace format would have to be
  // followed here. Accesses marked as failed are not counted.
  if (line.starts_with("cfg ")) {
    access.chip = line.compare(6, 8, "02:00.0 ") == 0 && line.find(" fail ") == std::string::npos;
    const std::string reg = line.substr(14, 5);
    // A chip with registers in memory may have its configuration space read too. Such a line
    // counts as an access to the chip, but not to its EEPROM, whatever the register.
    access.eeprom = access.chip && family.bar == 0 &&
                    (family.p2p ? reg == "0x054" : reg == "0x084" || reg == "0x088");
    return access;
  }
  // A family without a memory window has no accesses of its own among these lines, and lines of
  // another sort count for nobody.
  if (!line.starts_with("mem ") || family.bar == 0) return access;
  // The address is the field after the next space. It is read as hexadecimal, with or without 0x,
  // up to the first character that does not belong to it.
  const std::uint64_t address = std::stoull(line.substr(line.find(' ', 4) + 1), nullptr, 16);
  // The end is not included: for the local bus the window is 0xFE000000 to 0xFE0001FF.
  access.chip = address >= family.bar && address < family.bar + family.bar_size;
  // For an address below the window this wraps to a huge number, which has no effect because
  // `chip` is false then.
  const std::uint64_t reg = address - family.bar;
  // The local bus family has one EEPROM register, at 0x6C. The switches use two, 0x260 and 0x264,
  // and an access to either counts.
  access.eeprom = access.chip &&
                  (is_local_bus_family(family.chip) ? reg == 0x6C : reg == 0x260 || reg == 0x264);
  return access;
}

// The accesses to the chip after which it is gone, from a sound run's trace.
std::uint64_t vanishing_point(const Family& family, const std::vector<std::string>& trace,
                              Vanish vanish) {
  // The number of chip accesses seen before the current line, which is also the current access's
  // index from 0. If the chip's accesses 4 to 8 go to the EEPROM, the results are 4 for `before`,
  // 6 for `during` and 9 for `after`.
  std::uint64_t count = 0;
  // An optional, because 0 is a possible index for the first EEPROM access.
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  for (const std::string& line : trace) {
    const Access access = access_of(family, line);
    // Accesses to other devices do not advance the count, which is of this chip's accesses alone,
    // as the machine file's vanishes_after key needs.
    if (!access.chip) continue;
    if (access.eeprom) {
      if (!first) first = count;
      last = count;
    }
    // Raised after the indexes are stored. An index thus equals the number of accesses before it,
    // and a chip allowed that many is gone when this one comes.
    ++count;
  }
  // A failed EXPECT does not end the function, so the code below still needs a fallback for a
  // missing first index.
  EXPECT_TRUE(first) << "the sound run reached no EEPROM";
  switch (vanish) {
    case Vanish::before:
      return first.value_or(0);
    case Vanish::during:
      // Half-way between the first and last EEPROM access, rounded down: 4 and 7 give 5. It is
      // counted in accesses and not bytes, so the offset in a row's error depends on how many
      // accesses each value takes.
      return (first.value_or(0) + last) / 2;
    case Vanish::after:
    case Vanish::never:
      break;
  }
  // One more than the last index lets the final EEPROM access through. `never` would also end
  // here, but check_row does not ask for it.
  return last + 1;
}

std::vector<std::uint8_t> expected_eeprom(const Landed& landed,
                                          const std::vector<std::uint8_t>& before,
                                          const std::vector<std::uint8_t>& sound,
                                          const Stuck& stuck) {
  // Starts from the old image and copies in what landed, so any byte the row does not mention must
  // be unchanged.
  std::vector<std::uint8_t> bytes = before;
  // The stuck bit is applied to the sound result and not to the old image. It thus shows just in
  // bytes that landed: a save over a stuck bit leaves the image file as it was.
  const std::vector<std::uint8_t> landed_sound = with_stuck_bit(sound, stuck);
  // Stopping at the image's size is what makes ALL work. `sound` is indexed without a check and
  // must be as long as `before`, which holds as both are images of the same part.
  for (std::size_t at = 0; at < bytes.size() && at < landed.below; ++at) {
    if (at < landed.kept_from || at >= landed.kept_to) bytes[at] = landed_sound[at];
  }
  return bytes;
}

// Picks the kinds that write the EEPROM, for which exit 0 has to mean that the whole file landed.
bool loads(Kind kind) {
  return kind == Kind::load || kind == Kind::changed_only || kind == Kind::backup_load;
}

// Makes three runs, and a fourth beforehand for a verify. Only the last one has the fault; the
// others supply what it is compared with.
void check_row(const Family& family, Kind kind, const Row& row) {
  SCOPED_TRACE(std::string(family.name) + ": " + row.name);
  const std::vector<std::uint8_t> before = eeprom_before(family);
  const std::vector<std::uint8_t> before_stuck = with_stuck_bit(before, row.stuck);
  // A whole image is built with its size in its header, while the other families take plain
  // pattern bytes of the file's size.
  std::vector<std::uint8_t> file = family.whole ? whole_image_bytes(family.file_bytes, 12)
                                                : pattern_bytes(family.file_bytes, 12);
  // A verify needs a file that matches the part, or its sound run would not exit with 0. A save of
  // the same image gives one in the form the program itself writes.
  if (kind == Kind::verify) file = *run_on(family, Kind::save, before, {}, "").written;
  if (row.odd_file) {
    // A whole image is built anew for the odd size, so that its header agrees with it. Cutting the
    // longer image would leave a header that promises more bytes than the file has.
    file = family.whole && kind != Kind::verify ? whole_image_bytes(family.odd_bytes, 12) : file;
    // Cuts the plain files, such as 88 bytes to 87 and 12180 to 1001.
    file.resize(family.odd_bytes);
  }
  // A sound run: what a load leaves, what a save of the part as it reads gives, and its trace.
  const Outcome sound = run_on(family, kind, before, file, "", "", row.vanish != Vanish::never);
  // If the run without a fault fails, nothing can be compared. The assertion leaves this function
  // alone, so the table's loop goes on with its next row.
  ASSERT_EQ(sound.exit_code, 0) << sound.output;
  // The part already holds the stuck bit's value here and has no fault, so the file this run
  // writes is what a save, backup or capture over the stuck bit must give. For rows without a
  // stuck bit the image equals `before`.
  const Outcome read_as_stuck = run_on(family, kind, before_stuck, file, "");
  std::string keys = row.keys;
  if (const std::string stuck = stuck_keys(row.stuck); !stuck.empty()) keys = stuck;
  std::string device_keys;
  // The point is taken from the sound run of the same kind, image and file, so the faulted run
  // makes the same accesses up to it. The line break after the number keeps it apart from the key
  // that follows.
  if (row.vanish != Vanish::never) {
    device_keys =
        "vanishes_after = " + std::to_string(vanishing_point(family, sound.trace, row.vanish)) +
        "\n";
  }

  const Outcome run = run_on(family, kind, before, file, keys, device_keys);
  EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
  EXPECT_EQ(first_error(run.output), row.error) << run.output;
  // The sound run's EEPROM serves as the new contents, so the rows need not spell out any bytes,
  // just how far they landed.
  EXPECT_EQ(run.eeprom, expected_eeprom(row.eeprom, before, sound.eeprom, row.stuck));
  EXPECT_EQ(run.written.has_value(), row.written) << run.output;
  // Without this a row could pass with a file of the right name and wrong bytes. It is skipped
  // when either run wrote nothing, as the check above has already compared existence with the row.
  if (run.written && read_as_stuck.written) {
    EXPECT_EQ(*run.written, *read_as_stuck.written);
  }
  // Whatever the row says: success means the EEPROM holds the file, and what was written
  // holds what was read.
  if (run.exit_code == 0 && loads(kind)) {
    EXPECT_EQ(row.eeprom.below, ALL);
  }
  // Limited to saves, because a backup load that fails later rightly keeps the backup it had
  // finished: the lost write rows of those tables expect the file to be there.
  if (run.exit_code != 0 && kind == Kind::save) {
    EXPECT_FALSE(run.written);
  }
}

struct Table {
  // A reference, and `rows` is a view, so neither copies anything. What they refer to must live
  // until the tests have run, which the constants of this namespace do.
  const Family& family;
  Kind kind;
  std::span<const Row> rows;
};

// GoogleTest finds this by its name and the type's namespace, and uses it to show the parameter.
// Without it the struct would be printed as raw bytes.
void PrintTo(const Table& table, std::ostream* out) {
  *out << table.family.name << ", kind " << static_cast<int>(table.kind);
}

class ValueFaultTable : public testing::TestWithParam<Table> {};

TEST_P(ValueFaultTable, EveryRowEndsAsItShould) {
  // All rows of a table run in one test, and the trace set in check_row tells which one failed. A
  // failing row does not keep later ones from running.
  for (const Row& row : GetParam().rows) check_row(GetParam().family, GetParam().kind, row);
}

// Errors name the start of the value and not the failing byte: 87 belongs to the value at 84,
// hence offset:54. A stuck bit does not fail a save, which stores what it reads. The EEPROM column
// is empty throughout, as a save must leave the image alone.
const Row LOCAL_BUS_SAVE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready", {},
               false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {},
               false),
    read_fails("a failed read of the last byte", "read_fails_at = [87]", 5,
               "ERROR: The EEPROM did not answer (offset:54): busy, it never became ready", {},
               false),
    stuck_bit({0x28, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 4, gone("2c6f:4726", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5, gone("2c6f:4726", VOID), {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:4726", VOID), {}, false),
};

// A value is written and then read back, so a failed read at 0x28 (40) leaves it landed, up to 44.
// In the odd file the read comes before the write, hence 84. The lost write reads 3D0FA332 for
// 6731A332: the upper half, bytes 40 and 41, is old and the lower half landed, hence {44, 40, 42}.
// Once the last EEPROM access is done, losing the chip no longer fails a load.
const Row LOCAL_BUS_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready", {4},
               false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {44},
               false),
    read_fails_past_odd_end(
        "read_fails_at = [87]", 5,
        "ERROR: The EEPROM did not answer (offset:54): busy, it never became ready", {84}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x28, after = 1 }]", 5,
        "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {ALL}, false),
    lost_write(0x28, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:3D0FA332", {44, 40, 42},
               false),
    stuck_bit({0x28, 0}, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:6730A332", {44}, false),
    vanishes(Vanish::before, 4, gone("2c6f:4726", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5, "ERROR: EEPROM offset:3C  wrote:6E22DBD1  read:FFFFFFFF", {62},
             false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// Each value is read and compared before it is written, so a failed read at 0x28 leaves 40 bytes
// landed where the plain load leaves 44. That extra read also raises `after` to 2 for the row that
// must fail in the final read-back.
const Row LOCAL_BUS_CHANGED_ONLY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready", {},
               false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {40},
               false),
    read_fails_past_odd_end(
        "read_fails_at = [87]", 5,
        "ERROR: The EEPROM did not answer (offset:54): busy, it never became ready", {84}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x28, after = 2 }]", 5,
        "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {ALL}, false),
    lost_write(0x28, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:3D0FA332", {44, 40, 42},
               false),
    stuck_bit({0x28, 0}, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:6730A332", {44}, false),
    vanishes(Vanish::before, 4, gone("2c6f:4726", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5, "ERROR: EEPROM offset:38  wrote:3F3DE450  read:FFFFFFFF", {56},
             false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The old byte at 0x28 has bit 0 set, so sticking it at 0 makes the part differ from the file:
// exit 7 and no error line. After its reads a verify checks that the chip is still there, so
// losing it at the very end still fails.
const Row LOCAL_BUS_VERIFY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready", {},
               false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {},
               false),
    read_fails("a failed read of the last byte", "read_fails_at = [87]", 5,
               "ERROR: The EEPROM did not answer (offset:54): busy, it never became ready", {},
               false),
    stuck_bit({0x28, 0}, 7, "", {}, false),
    vanishes(Vanish::before, 4, gone("2c6f:4726", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5, gone("2c6f:4726", VOID), {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:4726", VOID), {}, false),
};

// The backup is read in full before the first write. A read that fails there leaves the EEPROM
// untouched and no backup file, also for the odd file's last value. Faults that show later, as in
// the lost write row, find the backup written. Its extra read of each value makes `after` 2 here.
const Row LOCAL_BUS_BACKUP_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready", {},
               false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {},
               false),
    read_fails_past_odd_end(
        "read_fails_at = [87]", 5,
        "ERROR: The EEPROM did not answer (offset:54): busy, it never became ready", {}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x28, after = 2 }]", 5,
        "ERROR: The EEPROM did not answer (offset:28): busy, it never became ready", {ALL}, true),
    lost_write(0x28, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:3D0FA332", {44, 40, 42},
               true),
    stuck_bit({0x28, 0}, 5, "ERROR: EEPROM offset:28  wrote:6731A332  read:6730A332", {44}, true),
    vanishes(Vanish::before, 4, gone("2c6f:4726", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5, "ERROR: EEPROM offset:2C  wrote:8D45C118  read:FFFFFFFF", {44},
             true),
    vanishes(Vanish::after, 0, "", {ALL}, true),
};

// A capture words a failed read in its own way, naming the device. A chip gone before the first
// EEPROM access gives exit 5 here and not the 4 of the other kinds.
const Row LOCAL_BUS_CAPTURE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x28]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:28)", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [87]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:54)", {}, false),
    stuck_bit({0x28, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 5, gone("2c6f:4726", VOID), {}, false),
    vanishes(Vanish::during, 5, gone("2c6f:4726", VOID), {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:4726", VOID), {}, false),
};

// The switch reports a read that does not complete, so a chip lost half-way fails at a value:
// 0x17C8 is 6088, half of the last value's offset 12176. After the last access no read is left to
// fail, and the check for the chip's presence ends the run instead.
const Row SWITCH_CRC_SAVE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [12179]", 5,
               "ERROR: The EEPROM did not answer (offset:2F90): no transfer completion", {}, false),
    stuck_bit({0x400, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 4, gone("2c6f:2620", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:17C8): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2620", VOID), {}, false),
};

// The value at 0x400 (1024) changes from 9E9F40B1 to 9EDED256. Its last byte, 1027, is 9E both
// times, so {1027} says the same as 1028 would: the whole value landed. The lost write keeps all
// of it, hence 1024. The new low byte 56 has bit 0 clear, so the bit must stick at 1 to be
// noticed.
const Row SWITCH_CRC_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {4}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {1027},
               false),
    read_fails_past_odd_end("read_fails_at = [1001]", 5,
                            "ERROR: The EEPROM did not answer (offset:3E8): no transfer completion",
                            {1000}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x400, after = 2 }]",
        5, "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {ALL}, false),
    lost_write(0x400, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9E9F40B1", {1024}, false),
    stuck_bit({0x400, 1}, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9EDED257", {1027},
              false),
    vanishes(Vanish::before, 4, gone("2c6f:2620", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:2C98): no transfer completion", {11420},
             false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The comparing read fails before anything is written, so the bounds are the start of the value:
// 1024 for 0x400, and 9796 for 0x2644 when the chip goes. In the plain load the same faults leave
// the value itself landed.
const Row SWITCH_CRC_CHANGED_ONLY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {1024},
               false),
    read_fails_past_odd_end("read_fails_at = [1001]", 5,
                            "ERROR: The EEPROM did not answer (offset:3E8): no transfer completion",
                            {1000}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x400, after = 3 }]",
        5, "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {ALL}, false),
    lost_write(0x400, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9E9F40B1", {1024}, false),
    stuck_bit({0x400, 1}, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9EDED257", {1027},
              false),
    vanishes(Vanish::before, 4, gone("2c6f:2620", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:2644): no transfer completion", {9796},
             false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The bit sticks at 0 here and not at 1 as in the loads, because a verify reads the old contents,
// whose low byte B1 at 0x400 has bit 0 set.
const Row SWITCH_CRC_VERIFY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [12179]", 5,
               "ERROR: The EEPROM did not answer (offset:2F90): no transfer completion", {}, false),
    stuck_bit({0x400, 0}, 7, "", {}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2620", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:17C8): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2620", VOID), {}, false),
};

// Reads that fail without an `after` fall into the backup, so they leave nothing landed and no
// file. When the chip goes half-way the backup is complete: offset 0x2230 is 8752, and its value
// had been written before the read failed, hence 8756.
const Row SWITCH_CRC_BACKUP_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {}, false),
    read_fails_past_odd_end("read_fails_at = [1001]", 5,
                            "ERROR: The EEPROM did not answer (offset:3E8): no transfer completion",
                            {}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x400, after = 3 }]",
        5, "ERROR: The EEPROM did not answer (offset:400): no transfer completion", {ALL}, true),
    lost_write(0x400, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9E9F40B1", {1024}, true),
    stuck_bit({0x400, 1}, 5, "ERROR: EEPROM offset:400  wrote:9EDED256  read:9EDED257", {1027},
              true),
    vanishes(Vanish::before, 4, gone("2c6f:2620", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:2230): no transfer completion", {8756},
             true),
    vanishes(Vanish::after, 0, "", {ALL}, true),
};

// The half-way offset 0x2000 lies beyond the 0x17C8 of a save, as a capture reads on past the
// register image.
const Row SWITCH_CRC_CAPTURE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x400]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:400)", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [12179]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:2F90)", {}, false),
    stuck_bit({0x400, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {},
             false),
    vanishes(Vanish::during, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:2000)", {},
             false),
    vanishes(Vanish::after, 5, gone("2c6f:2620", VOID), {}, false),
};

// The first value this save reads is the one at 2, and its access covers byte 0 as well. The fault
// at byte 0 is therefore reported as offset:02.
const Row SPI_BRIDGE_SAVE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:02): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: The EEPROM did not answer (offset:64): no transfer completion", {}, false),
    stuck_bit({0x30, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 4, gone("2c6f:2350", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:20): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2350", VOID), {}, false),
};

// Several values are written before they are read back: a failed read at 0x30 (48) finds the bytes
// up to 64 landed. The lost write costs byte 48 alone, as the value reads AE8B for AE8A, and the
// rest of the file lands. With a stuck bit everything is written too, and expected_eeprom puts the
// bit itself into the expected bytes.
const Row SPI_BRIDGE_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {64}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {96}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x30, after = 1 }]", 5,
        "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {ALL}, false),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
               {102, 48, 49}, false),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2350", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:60): no transfer completion", {ALL}, false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The comparing read at 0x30 fails with just the 48 bytes before it landed. When the chip goes,
// the failing offset 0x4C is 76 but the bound is 64, so values already compared had not yet been
// written.
const Row SPI_BRIDGE_CHANGED_ONLY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {48}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {96}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x30, after = 2 }]", 5,
        "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {ALL}, false),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
               {102, 48, 49}, false),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2350", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:4C): no transfer completion", {64}, false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The first value is reported at offset:00, unlike the save's 02, so a verify begins with a
// different read. The bit sticks at 0 because the old byte 8B has it set.
const Row SPI_BRIDGE_VERIFY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: The EEPROM did not answer (offset:64): no transfer completion", {}, false),
    stuck_bit({0x30, 0}, 7, "", {}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2350", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:22): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2350", VOID), {}, false),
};

// The backup reads like a save, so the fault at byte 0 is again reported as offset:02. When the
// chip goes, the read at 0x10 (16) fails although bytes up to 32 had landed, and the finished
// backup stays.
const Row SPI_BRIDGE_BACKUP_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:02): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {}, false),
    read_fails("a failed read in the final read-back",
               "read_fails_at = [{ offset = 0x30, after = 2 }]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {ALL}, true),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
               {102, 48, 49}, true),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, true),
    vanishes(Vanish::before, 4, gone("2c6f:2350", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:10): no transfer completion", {32}, true),
    vanishes(Vanish::after, 0, "", {ALL}, true),
};

// The capture reads far more than the 102 bytes of the image: with the chip gone half-way through
// the accesses, the failing offset is 0xFEE.
const Row SPI_BRIDGE_CAPTURE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:30)", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:64)", {}, false),
    stuck_bit({0x30, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {},
             false),
    vanishes(Vanish::during, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:FEE)", {},
             false),
    vanishes(Vanish::after, 5, gone("2c6f:2350", VOID), {}, false),
};

// Gives the same errors as the bridge's save but for the half-way point, 0x30 here and 0x20 there,
// since the accesses are spread differently over the values.
const Row SWITCH_WHOLE_SAVE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:02): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: The EEPROM did not answer (offset:64): no transfer completion", {}, false),
    stuck_bit({0x30, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 4, gone("2c6f:2632", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2632", VOID), {}, false),
};

// Outside the final read-back, a failed read leaves exactly the bytes before its offset landed: 48
// for 0x30, 100 for 0x64, 66 for 0x42. The lost write takes four bytes, 48 to 51, so the value
// reads as the old 6C8B. The final read-back reports offset:32 for a fault at 0x30, because the
// value at 0x32 shares that access.
const Row SWITCH_WHOLE_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {48}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {100}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x30, after = 5 }]", 5,
        "ERROR: The EEPROM did not answer (offset:32): no transfer completion", {ALL}, false),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:6C8B)",
               {102, 48, 52}, false),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2632", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:42): no transfer completion", {66}, false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// Comparing first adds two more reads of the four bytes at 0x30, one for each two-byte value, so
// `after` is 7 against 5 in the plain load.
const Row SWITCH_WHOLE_CHANGED_ONLY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {48}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {100}, false),
    read_fails(
        "a failed read in the final read-back", "read_fails_at = [{ offset = 0x30, after = 7 }]", 5,
        "ERROR: The EEPROM did not answer (offset:32): no transfer completion", {ALL}, false),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:6C8B)",
               {102, 48, 52}, false),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2632", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:3E): no transfer completion", {62}, false),
    vanishes(Vanish::after, 0, "", {ALL}, false),
};

// The fault in the last byte, 101, is reported at 0x64, the start of its two-byte value. As in the
// other verify tables, the stuck bit is a difference, with exit 7, and not an error.
const Row SWITCH_WHOLE_VERIFY[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:00): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: The EEPROM did not answer (offset:64): no transfer completion", {}, false),
    stuck_bit({0x30, 0}, 7, "", {}, false),
    vanishes(Vanish::before, 4, gone("2c6f:2632", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:32): no transfer completion", {}, false),
    vanishes(Vanish::after, 5, gone("2c6f:2632", VOID), {}, false),
};

// `after` is 7 as for the changed-only load, here because the backup reads each value before the
// load does. When the chip goes at 0x32 (50), the two bytes before it had landed as the first half
// of their four.
const Row SWITCH_WHOLE_BACKUP_LOAD[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: The EEPROM did not answer (offset:02): no transfer completion", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: The EEPROM did not answer (offset:30): no transfer completion", {}, false),
    read_fails_past_odd_end("read_fails_at = [101]", 5,
                            "ERROR: The EEPROM did not answer (offset:64): no transfer completion",
                            {}, false),
    read_fails("a failed read in the final read-back",
               "read_fails_at = [{ offset = 0x30, after = 7 }]", 5,
               "ERROR: The EEPROM did not answer (offset:32): no transfer completion", {ALL}, true),
    lost_write(0x30, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:6C8B)",
               {102, 48, 52}, true),
    stuck_bit({0x30, 1}, 5, "ERROR: Unable to write to EEPROM (offset:30  wrote:AE8A  read:AE8B)",
              {ALL}, true),
    vanishes(Vanish::before, 4, gone("2c6f:2632", UNWRITTEN), {}, false),
    vanishes(Vanish::during, 5,
             "ERROR: The EEPROM did not answer (offset:32): no transfer completion", {50}, true),
    vanishes(Vanish::after, 0, "", {ALL}, true),
};

// The half-way offset is 0x2000 as for the other switch, although this image has just 102 bytes,
// so the capture does not stop at the size in the header.
const Row SWITCH_WHOLE_CAPTURE[] = {
    read_fails("a failed read at the first value", "read_fails_at = [0]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {}, false),
    read_fails("a failed read in the middle", "read_fails_at = [0x30]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:30)", {}, false),
    read_fails("a failed read of the last byte", "read_fails_at = [101]", 5,
               "ERROR: Unable to read the EEPROM of 02:00.0 (offset:64)", {}, false),
    stuck_bit({0x30, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)", {},
             false),
    vanishes(Vanish::during, 5, "ERROR: Unable to read the EEPROM of 02:00.0 (offset:2000)", {},
             false),
    vanishes(Vanish::after, 5, gone("2c6f:2632", VOID), {}, false),
};

// A read from a missing chip does not fail here, so all three moments end with the check after the
// reads. The ids begin with this family's own vendor, 4d17.
const Row P2P_BRIDGE_CAPTURE[] = {
    stuck_bit({0x30, 0}, 0, "", {}, true),
    vanishes(Vanish::before, 5, gone("4d17:0059", VOID), {}, false),
    vanishes(Vanish::during, 5, gone("4d17:0059", VOID), {}, false),
    vanishes(Vanish::after, 5, gone("4d17:0059", VOID), {}, false),
};

// "localbusSave"
std::string table_name(const testing::TestParamInfo<Table>& info) {
  // Indexed by Kind, so a new or moved enumerator needs the same change here, or tests get the
  // wrong name or the index runs past the end.
  static const char* const KINDS[] = {"Save",   "Load",       "ChangedOnly",
                                      "Verify", "BackupLoad", "Capture"};
  std::string family;
  for (const char* c = info.param.family.name; *c != 0; ++c) {
    // GoogleTest does not accept spaces or punctuation in a test name, so "switch, whole image"
    // becomes "switchwholeimage". The cast is needed because isalnum is undefined for negative
    // char values.
    if (std::isalnum(static_cast<unsigned char>(*c))) family += *c;
  }
  // Family and kind together keep the names distinct, which GoogleTest requires within a suite.
  return family + KINDS[static_cast<int>(info.param.kind)];
}

// A table runs only if it is listed here. Family, kind and rows are matched by hand, and the
// compiler accepts a wrong combination, which would then show as failing rows. Four families have
// all six kinds; the last has its capture alone.
INSTANTIATE_TEST_SUITE_P(
    EveryKindAndFamily, ValueFaultTable,
    testing::Values(Table{LOCAL_BUS, Kind::save, LOCAL_BUS_SAVE},
                    Table{LOCAL_BUS, Kind::load, LOCAL_BUS_LOAD},
                    Table{LOCAL_BUS, Kind::changed_only, LOCAL_BUS_CHANGED_ONLY},
                    Table{LOCAL_BUS, Kind::verify, LOCAL_BUS_VERIFY},
                    Table{LOCAL_BUS, Kind::backup_load, LOCAL_BUS_BACKUP_LOAD},
                    Table{LOCAL_BUS, Kind::capture, LOCAL_BUS_CAPTURE},
                    Table{SWITCH_CRC, Kind::save, SWITCH_CRC_SAVE},
                    Table{SWITCH_CRC, Kind::load, SWITCH_CRC_LOAD},
                    Table{SWITCH_CRC, Kind::changed_only, SWITCH_CRC_CHANGED_ONLY},
                    Table{SWITCH_CRC, Kind::verify, SWITCH_CRC_VERIFY},
                    Table{SWITCH_CRC, Kind::backup_load, SWITCH_CRC_BACKUP_LOAD},
                    Table{SWITCH_CRC, Kind::capture, SWITCH_CRC_CAPTURE},
                    Table{SPI_BRIDGE, Kind::save, SPI_BRIDGE_SAVE},
                    Table{SPI_BRIDGE, Kind::load, SPI_BRIDGE_LOAD},
                    Table{SPI_BRIDGE, Kind::changed_only, SPI_BRIDGE_CHANGED_ONLY},
                    Table{SPI_BRIDGE, Kind::verify, SPI_BRIDGE_VERIFY},
                    Table{SPI_BRIDGE, Kind::backup_load, SPI_BRIDGE_BACKUP_LOAD},
                    Table{SPI_BRIDGE, Kind::capture, SPI_BRIDGE_CAPTURE},
                    Table{SWITCH_WHOLE, Kind::save, SWITCH_WHOLE_SAVE},
                    Table{SWITCH_WHOLE, Kind::load, SWITCH_WHOLE_LOAD},
                    Table{SWITCH_WHOLE, Kind::changed_only, SWITCH_WHOLE_CHANGED_ONLY},
                    Table{SWITCH_WHOLE, Kind::verify, SWITCH_WHOLE_VERIFY},
                    Table{SWITCH_WHOLE, Kind::backup_load, SWITCH_WHOLE_BACKUP_LOAD},
                    Table{SWITCH_WHOLE, Kind::capture, SWITCH_WHOLE_CAPTURE},
                    Table{P2P_BRIDGE, Kind::capture, P2P_BRIDGE_CAPTURE}),
    table_name);

}  // namespace
}  // namespace kvo::test
