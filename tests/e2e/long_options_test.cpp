// SPDX-License-Identifier: MIT
// The long options end to end on the simulated bench: list, device by address, verify,
// changed-only loads, backups, absolute paths, help and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"
#include "usage_text.h"

namespace kvo::test {
namespace {

// Runs kvoeep against a machine file written into a temporary folder, then compares console text,
// exit code and the files left behind with values the tests work out from the same bytes. Most
// tests write a bench and an image, start the program through run_in, and build the expected text
// from selected_line, difference_line and the halt lines. For the single-chip benches the EEPROM's
// contents live in eeprom.bin in that folder, so they carry over from one run to the next. A
// verify that expects "Ok" therefore has to follow the load that made it so, and a test changes
// the EEPROM between runs by rewriting that file.
const std::string HALT_02 = "  -- KvoEep halted (error 02) --\n";
// The number in a halt line equals the exit code the tests expect with it, so the two have to
// change together: error 03 goes with exit code 3.
const std::string HALT_03 = "  -- KvoEep halted (error 03) --\n";
const std::string HALT_05 = "  -- KvoEep halted (error 05) --\n";
// Ends a verify that read everything and found differences. A verify that could not compare
// everything ends with error 05 instead.
const std::string HALT_07 = "  -- KvoEep halted (error 07) --\n";
const std::string NO_SELECTION = "ERROR: Unable to select device or device does not exist\n";

// The folder is also the working directory of the run, which is why tests pass bare names such as
// "image.bin" and then look for them under dir.
RunResult run_in(const TempDir& dir, const std::filesystem::path& machine,
                 const std::vector<std::string>& args,
                 std::map<std::string, std::optional<std::string>> env = {}) {
  // env is a copy, so the caller's map stays as it was. An entry for this key from the caller
  // would be overwritten.
  env["KVOEEP_MACHINE"] = machine.string();
  return run_kvoeep(args, "", env, dir.path());
}

// Slot and function are fixed at 00, so a device elsewhere, such as 06:1f.7, needs its line
// written out. Bus 2 is where the single-chip machines put their device: 0x4726 gives "Selected:
// 4726 2c6f [b:02 s:00 f:00]".
std::string selected_line(std::uint16_t chip, int bus = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "Selected: %04x 2c6f [b:%02x s:00 f:00]\n", chip, bus);
  return text;
}

// The 32-bit value of the file group at offset, in the byte order of the value width.
std::uint32_t group_value(const std::vector<std::uint8_t>& b, std::size_t at, unsigned width) {
  // Two little-endian halves, the high half first: bytes 11 22 33 44 give 0x22114433. The cast
  // comes before the shift because a byte of 0x80 or more, promoted to int, would not fit when
  // shifted by 24. The caller has to ensure that at + 3 lies inside b.
  if (width == 2) {
    return static_cast<std::uint32_t>(b[at + 1]) << 24 | b[at] << 16 | b[at + 3] << 8 | b[at + 2];
  }
  // Plain big-endian order: bytes 11 22 33 44 give 0x11223344.
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// One width serves both columns: 8 digits for a 32-bit register value, 2 for a single byte. The
// offset has at least two hex digits and grows when needed, so 8 prints as "08" and 12176 as
// "2F90".
std::string difference_line(std::size_t offset, std::uint32_t eeprom, std::uint32_t file,
                            int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "offset:%02zX  eeprom:%0*X file:%0*X\n", offset, digits, eeprom,
                digits, file);
  return text;
}

// A KVO chip of each kind, a switch's downstream port and a foreign bridge (not listed). The
// accesses take their default time: at none, every controller command and SPI byte would
// spend its wait's whole count of polls before the clock moves on.
const char* MIXED_BENCH = R"(
[machine]
[[device]]
location = "00:00.0"
vendor = 0x1B36
device = 0x0008
class = 0x060000
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
revision = 0x0B
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2350
revision = 0x21
header_type = 1
model = "pcie-bridge"
[[device]]
location = "04:00.0"
vendor = 0x2C6F
device = 0x2620
revision = 0xAA
header_type = 1
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
pcie = { port_type = 5, port_number = 0 }
model = "switch"
[[device]]
location = "05:01.0"
vendor = 0x2C6F
device = 0x2620
revision = 0xAA
header_type = 1
pcie = { port_type = 6, port_number = 1 }
[[device]]
location = "06:1f.0"
vendor = 0x1B36
device = 0x0001
multifunction = true
[[device]]
location = "06:1f.7"
vendor = 0x2C6F
device = 0x2353
revision = 0xBA
header_type = 1
bars = [ { size = 0x40000, address = 0xFC000000, type = "mem32" } ]
model = "switch"
)";

// GoogleTest builds a new fixture object for every TEST_F, so each test gets its own folder and a
// freshly written bench, and files saved by one test cannot be seen by another.
class MixedBench : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / "bench.toml", MIXED_BENCH); }
  RunResult run(const std::vector<std::string>& args) {
    return run_in(dir_, dir_ / "bench.toml", args);
  }
  // Gives a full path for runs that are not started in the fixture's folder, as with
  // run_kvoeep_apart.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

// Numbers count listed devices only. The foreign devices at 00:00.0 and 06:1f.0 and the downstream
// port at 05:01.0 take none, so 06:1f.7 is number 4 although it is the seventh device in the
// bench.
TEST_F(MixedBench, ListGivesOneTabSeparatedLinePerListedDevice) {
  const RunResult r = run({"--list"});
  // The sizes leave out the CRC dword: this 2620 shows 12176 bytes, while saving it writes 12180.
  EXPECT_EQ(r.output,
            "1\t02:00.0\t4726\t2c6f\t0b\tregister image of 88 bytes without CRC\n"
            "2\t03:00.0\t2350\t2c6f\t21\twhole EEPROM\n"
            "3\t04:00.0\t2620\t2c6f\taa\tregister image of 12176 bytes with CRC\n"
            "4\t06:1f.7\t2353\t2c6f\tba\tregister image of 1004 bytes with CRC\n");
  EXPECT_EQ(r.exit_code, 0);
}

// The JSON form holds the table's devices in its order, with every field named.
TEST_F(MixedBench, ListJsonNamesTheTableFieldsAndMore) {
  // This runner keeps standard output and standard error apart, so a stray warning cannot slip
  // into the text that is parsed as JSON below.
  const SeparateRun table = run_kvoeep_apart({"--list"}, {{"KVOEEP_MACHINE", path("bench.toml")}});
  const SeparateRun r =
      run_kvoeep_apart({"--li", "--js"}, {{"KVOEEP_MACHINE", path("bench.toml")}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.errors, "");
  // ordered_json keeps the keys in the order they were printed. The plain json type sorts them by
  // name, and the comparison with keys would then say nothing about the program's order.
  const auto devices = nlohmann::ordered_json::parse(r.output);
  ASSERT_TRUE(devices.is_array());
  // An ASSERT rather than an EXPECT, because the checks after the loop index up to devices[3].
  ASSERT_EQ(devices.size(), 4u);
  const std::vector<std::string> keys = {"number",    "domain",       "address",       "vendor_id",
                                         "device_id", "revision_id",  "chip_revision", "chip_type",
                                         "eeprom",    "eeprom_bytes", "eeprom_crc",    "driver",
                                         "reachable"};
  // The table is rebuilt from the JSON fields and compared with the real one, so a value that
  // differs between the two forms fails here.
  std::string lines;
  for (const auto& d : devices) {
    std::vector<std::string> names;
    for (const auto& [name, value] : d.items()) names.push_back(name);
    EXPECT_EQ(names, keys);
    std::string holds = d["eeprom"];
    // eeprom_bytes is null for a whole EEPROM, and get<int>() throws on null, so the size and CRC
    // fields are read only for a register image.
    if (holds == "register image") {
      holds += " of " + std::to_string(d["eeprom_bytes"].get<int>()) + " bytes " +
               (d["eeprom_crc"].get<bool>() ? "with CRC" : "without CRC");
    }
    lines += std::to_string(d["number"].get<int>()) + "\t" + d["address"].get<std::string>() +
             "\t" + d["device_id"].get<std::string>() + "\t" + d["vendor_id"].get<std::string>() +
             "\t" + d["revision_id"].get<std::string>() + "\t" + holds + "\n";
    EXPECT_EQ(d["domain"], "0000");
    EXPECT_TRUE(d["driver"].is_null());
    EXPECT_EQ(d["reachable"], true);
  }
  EXPECT_EQ(lines, table.output);
  EXPECT_EQ(devices[0]["chip_type"], "4726");
  EXPECT_EQ(devices[1]["eeprom_bytes"], nullptr);  // a whole EEPROM: its header tells
  EXPECT_EQ(devices[3]["chip_type"], "2353");
  EXPECT_EQ(devices[3]["chip_revision"], "BA");  // the code that picks the 1004-byte image
}

// Standard output holds only the listing: warnings and "No KVO device found" go elsewhere.
TEST(ListOption, MessagesGoToStandardError) {
  TempDir dir;
  // A lone [machine] table loads without error and describes no device, which makes this the empty
  // bench and not a broken one.
  write_file(dir / "empty.toml", "[machine]\n");
  const std::map<std::string, std::optional<std::string>> empty = {
      {"KVOEEP_MACHINE", (dir / "empty.toml").string()}};
  const SeparateRun table = run_kvoeep_apart({"--list"}, empty);
  EXPECT_EQ(table.output, "");
  EXPECT_EQ(table.errors, "No KVO device found\n");
  EXPECT_EQ(table.exit_code, 0);
  const SeparateRun json = run_kvoeep_apart({"--list", "--json"}, empty);
  // With no device the JSON form still prints a valid document, an empty array, where the table
  // form prints nothing.
  EXPECT_EQ(json.output, "[]\n");
  EXPECT_EQ(json.errors, "No KVO device found\n");
  EXPECT_EQ(json.exit_code, 0);
  // A machine file that cannot be read: its error line too.
  write_file(dir / "bad.toml", "[machine]\naccess_ns = \"fast\"\n");
  // The first pass runs plain --list, the second adds --json. The label only chooses the arguments
  // and names the pass in a failure.
  for (const char* json_form : {"--list", "--json"}) {
    std::vector<std::string> args = {"--list"};
    if (std::string(json_form) == "--json") args.push_back(json_form);
    const SeparateRun bad =
        run_kvoeep_apart(args, {{"KVOEEP_MACHINE", (dir / "bad.toml").string()}});
    EXPECT_EQ(bad.output, "") << json_form;  // no list, not even an empty one
    // Exit code 3 lets a script tell a bench that did not load from an empty one, which exits with
    // 0.
    EXPECT_EQ(bad.exit_code, 3) << json_form;
    EXPECT_TRUE(bad.errors.starts_with("ERROR: Machine file \"")) << bad.errors;
    EXPECT_TRUE(bad.errors.ends_with(HALT_03)) << bad.errors;  // the JSON form too
  }
}

// The GNU habits: "--" ends the options, a prefix names its option.
TEST_F(MixedBench, PrefixesAndTheEndOfOptions) {
  // "--sav" and "--dev" each fit a single option, so they are accepted. The 12180 bytes are 12176
  // of registers and 4 of CRC.
  const RunResult saved = run({"--sav", "x.bin", "--dev", "04:00.0"});
  EXPECT_EQ(saved.output, selected_line(0x2620, 4) +
                              "Writing EEPROM data to file \"x.bin\".....Ok (12180 bytes)\n");
  EXPECT_EQ(saved.exit_code, 0);
  const RunResult operand = run({"--list", "--", "x"});
  EXPECT_EQ(operand.output, "ERROR: Invalid argument 'x' after '--'\n" + HALT_02);
  EXPECT_EQ(operand.exit_code, 2);
  // "--c" begins two option names, so it is refused with both listed, not settled in favour of
  // one.
  const RunResult ambiguous = run({"--c", "d"});
  EXPECT_EQ(
      ambiguous.output,
      "ERROR: Option '--c' is ambiguous; possibilities: '--changed-only' '--capture'\n" + HALT_02);
  EXPECT_EQ(ambiguous.exit_code, 2);
}

// The same device is reached with the short address, with its domain in front, and without leading
// zeros. Each pass saves over the out.bin of the pass before, so an existing file is no obstacle.
TEST_F(MixedBench, DeviceSelectsByBusAddressInEveryForm) {
  for (const char* address : {"03:00.0", "0000:03:00.0", "3:0.0"}) {
    const RunResult r = run({"--save", "out.bin", "--device", address});
    EXPECT_EQ(r.output, selected_line(0x2350, 3) +
                            "Writing EEPROM data (516 bytes) to file \"out.bin\"...\n...Done\n\n")
        << address;
    EXPECT_EQ(r.exit_code, 0) << address;
  }
  const RunResult upper = run({"-s", "out.bin", "--device=06:1F.7"});
  // Only the first line is compared, newline included. Without a newline, find gives npos, npos +
  // 1 wraps to 0, and the empty string fails the comparison without throwing.
  EXPECT_EQ(upper.output.substr(0, upper.output.find('\n') + 1),
            "Selected: 2353 2c6f [b:06 s:1f f:07]\n");
  EXPECT_EQ(upper.exit_code, 0);
  // Nothing listed there: a downstream port, a foreign device, an empty slot, another domain.
  for (const char* address : {"05:01.0", "00:00.0", "07:00.0", "0001:03:00.0"}) {
    const RunResult r = run({"--save", "none.bin", "--device", address});
    EXPECT_EQ(r.output, NO_SELECTION + HALT_03) << address;
    EXPECT_EQ(r.exit_code, 3) << address;
  }
  // One check after the loop is enough, since all four runs named the same file. A refused
  // selection has to come before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.bin"));
}

// The message goes to standard error, so finding it in r.output also shows that run_in collects
// both streams in one string.
TEST(ListOption, MachineWithoutKvoDevicesSaysSo) {
  TempDir dir;
  write_file(dir / "empty.toml", "[machine]\n");
  const RunResult r = run_in(dir, dir / "empty.toml", {"--list"});
  EXPECT_EQ(r.output, "No KVO device found\n");
  EXPECT_EQ(r.exit_code, 0);
}

// None of these runs names a machine file: help, version and refused words are settled from the
// command line alone.
TEST(LongCommandLine, HelpVersionAndRefusedWords) {
  const RunResult help = run_kvoeep({"--help"});
  EXPECT_TRUE(help.output.starts_with("Usage: kvoeep [OPTION]...\n")) << help.output;
  EXPECT_NE(help.output.find("--changed-only"), std::string::npos);
  EXPECT_NE(help.output.find("/share/doc/kvoeep"), std::string::npos);  // where the manual is
  EXPECT_EQ(help.exit_code, 0);
  const RunResult version = run_kvoeep({"--version"});
  EXPECT_EQ(version.output, VERSION_TEXT);
  EXPECT_EQ(version.exit_code, 0);
  const RunResult unknown = run_kvoeep({"--bogus"});
  EXPECT_EQ(unknown.output, "ERROR: Unknown option '--bogus'\n" + HALT_02);
  EXPECT_EQ(unknown.exit_code, 2);
  const RunResult two = run_kvoeep({"--list", "--verify", "x.bin"});
  // The message names the second action as the refused one and the first as what it clashes with,
  // so the order of the two words matters.
  EXPECT_EQ(two.output, "ERROR: Option '--verify' cannot be combined with '--list'\n" + HALT_02);
  EXPECT_EQ(two.exit_code, 2);
}

// The 4726 has an image without CRC, so the saved file must match the loaded one byte for byte. On
// a chip with CRC the load stores a computed dword, and the last four bytes could differ from the
// file's.
TEST(LongCommandLine, LoadAndSaveTakeAbsolutePaths) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  const auto file = pattern_bytes(88, 3);
  write_bytes(dir / "image.bin", file);
  const std::string image = (dir / "image.bin").string();
  const std::string saved = (dir / "saved.bin").string();
  EXPECT_EQ(run_in(dir, machine, {"--load", image, "-d", "1"}).exit_code, 0);
  const RunResult save = run_in(dir, machine, {"--save=" + saved, "-d", "1"});
  EXPECT_EQ(save.output, selected_line(0x4726) + "Writing EEPROM data to file \"" + saved +
                             "\".....Ok (88 bytes)\n");
  EXPECT_EQ(read_bytes(saved), file);
}

// --verify after a load is Ok; one changed EEPROM byte is one difference. The CRC dword is
// compared with the CRC a load of the file would store, that of the file's values: a changed
// register value leaves it alike, a changed CRC byte shows it in the file column.
TEST(VerifyOption, RegisterImageRowsAfterALoadAndAfterOneChangedByte) {
  for (const RegisterRow& row : REGISTER_ROWS) {
    SCOPED_TRACE(hex(row.chip) + " " + hex(row.revision));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {row.chip, row.revision});
    // A CRC row's file gets four more pattern bytes where the CRC belongs. They are not a computed
    // CRC, so the "Verify: Ok" below depends on the load and the verify both working out their
    // own.
    const auto file = pattern_bytes(row.image_size + (row.crc ? 4 : 0), row.chip);
    write_bytes(dir / "image.bin", file);
    ASSERT_EQ(run_in(dir, machine, {"-l", "image.bin", "-d", "1"}).exit_code, 0);
    const std::vector<std::string> verify = {"--verify", "image.bin", "-d", "1"};
    const RunResult ok = run_in(dir, machine, verify);
    EXPECT_EQ(ok.output, selected_line(row.chip) + "Verify: Ok\n");
    EXPECT_EQ(ok.exit_code, 0);

    const auto loaded = read_bytes(dir / "eeprom.bin");
    // Byte 9 lies in the register values of every row. Rows with a CRC get a second pass with a
    // byte of the CRC dword changed.
    std::vector<std::size_t> changed_bytes = {9};
    if (row.crc) changed_bytes.push_back(row.image_size + 1);  // inside the CRC dword
    for (std::size_t at : changed_bytes) {
      // Starting again from the loaded bytes keeps the change of an earlier pass out of this one,
      // so exactly one difference is expected.
      auto eeprom = loaded;
      // XOR with a non-zero mask changes the byte whatever it held; writing a constant might leave
      // it as it was.
      eeprom[at] ^= 0x40;
      write_bytes(dir / "eeprom.bin", eeprom);
      // Rounds down to the start of the 32-bit group, which is the offset verify prints: byte 9
      // becomes 8, and image_size + 1 becomes image_size.
      const std::size_t offset = at & ~std::size_t{3};
      // Puts the EEPROM's bytes into the order of a saved file, so that group_value can read the
      // EEPROM and file columns in the same way.
      const auto held = register_file_from_eeprom(eeprom, row.image_size + 4, row.width);
      std::string lines;
      if (offset == row.image_size) {
        // The register bytes are untouched in this pass, so the CRC worked out from the EEPROM
        // equals that of the file's values, which is what the file column shows.
        lines = difference_line(offset, le32(eeprom, offset), image_crc(eeprom, offset), 8);
      } else {
        lines = difference_line(offset, group_value(held, offset, row.width),
                                group_value(file, offset, row.width), 8);
      }
      const RunResult r = run_in(dir, machine, verify);
      EXPECT_EQ(r.output, selected_line(row.chip) + lines + "Verify: 1 differences\n" + HALT_07);
      EXPECT_EQ(r.exit_code, 7);
      EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);  // verify writes nothing
    }
  }
}

TEST(VerifyOption, WholeEepromChipsAfterALoadAndAfterOneChangedByte) {
  for (std::uint16_t chip : WHOLE_CHIPS) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    const auto file = whole_image_bytes(35, chip);
    write_bytes(dir / "image.bin", file);
    ASSERT_EQ(run_in(dir, machine, {"-l", "image.bin", "-d", "1"}).exit_code, 0);
    const std::vector<std::string> verify = {"--verify", "image.bin", "-d", "1"};
    EXPECT_EQ(run_in(dir, machine, verify).output, selected_line(chip) + "Verify: Ok\n");
    auto eeprom = read_bytes(dir / "eeprom.bin");
    eeprom[7] ^= 0x01;
    write_bytes(dir / "eeprom.bin", eeprom);
    const RunResult r = run_in(dir, machine, verify);
    // These chips are compared byte by byte: the offset is that of the byte itself, 7 and not 4,
    // and the values have two digits.
    EXPECT_EQ(r.output, selected_line(chip) + difference_line(7, eeprom[7], file[7], 2) +
                            "Verify: 1 differences\n" + HALT_07);
    EXPECT_EQ(r.exit_code, 7);
  }
}

// A file that stops before the end of the image fails for what it lacks; one longer than the
// image is compared past the CRC dword too.
TEST(VerifyOption, ShortAndLongFilesOnACrcChip) {
  // Revision B9 has an 888-byte image, 892 with its CRC. A 100-byte file ends at offset 0x64 and
  // lacks 892 - 100 = 792 bytes, which count as one difference. The longer file has 900 bytes, 8
  // of them past the CRC.
  const struct {
    std::size_t length;
    std::string lines;
  } cases[] = {
      {100,
       "offset:64  file lacks 792 of the image's 892 bytes\nVerify: 1 differences\n" + HALT_05},
      {888 + 4 + 8, "Verify: Ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x2353, 0xB9});
    // The EEPROM starts with other contents than the file, so a match can only come from the load.
    write_bytes(dir / "eeprom.bin", pattern_bytes(16384, 5));
    write_bytes(dir / "image.bin", pattern_bytes(c.length, 6));
    ASSERT_EQ(run_in(dir, machine, {"-l", "image.bin", "-d", "1"}).exit_code, 0);
    const RunResult r = run_in(dir, machine, {"--verify", "image.bin", "-d", "1"});
    EXPECT_EQ(r.output, selected_line(0x2353) + c.lines);
    // A file that is too short exits with 5, not with the 7 of a real difference, although its
    // summary also counts one.
    EXPECT_EQ(r.exit_code, c.lines == "Verify: Ok\n" ? 0 : 5);
  }
}

// 22 values on this chip: an EEPROM holding the file's first 2, 1 or 0 values leaves 20, 21
// or 22 differences, around the point where they stop being shown.
TEST(VerifyOption, ShowsTwentyDifferencesAndCountsTheRest) {
  const auto file = pattern_bytes(88, 11);
  for (std::size_t held_values : {2, 1, 0}) {
    SCOPED_TRACE(held_values);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    // All bytes 0xFF, so the EEPROM column reads FFFFFFFF in every expected row.
    auto eeprom = std::vector<std::uint8_t>(eeprom_size_for(0x4726), 0xFF);
    std::copy_n(file.begin(), held_values * 4, eeprom.begin());  // width 2: the file's own bytes
    write_bytes(dir / "eeprom.bin", eeprom);
    write_bytes(dir / "image.bin", file);
    const RunResult r = run_in(dir, machine, {"--verify", "image.bin", "-d", "1"});
    std::string expected = selected_line(0x4726);
    const std::size_t first = held_values * 4;
    // Twenty rows of four bytes are 80 bytes. With 2 values held the rows run from offset 8 to the
    // file's end at 88; with none held they stop at 80 and leave two values unshown.
    for (std::size_t offset = first; offset < first + 80; offset += 4) {
      expected += difference_line(offset, 0xFFFFFFFF, group_value(file, offset, 2), 8);
    }
    const std::size_t count = 22 - held_values;
    // At exactly 20 differences there is no such line. With one value held, 22 - 1 = 21 gives "...
    // 1 more differences not shown".
    if (count > 20)
      expected += "... " + std::to_string(count - 20) + " more differences not shown\n";
    expected += "Verify: " + std::to_string(count) + " differences\n" + HALT_07;
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
  }
}

TEST(VerifyOption, FailedReadOrMissingFileIsNoVerdict) {
  TempDir dir;
  // The third member adds keys to the device's table in the machine file; this one makes the
  // controller's transfers fail to complete.
  const auto stuck = write_chip_machine(dir, {0x2620, 0, "stuck_command = true\n"});
  write_bytes(dir / "image.bin", pattern_bytes(64, 1));
  const RunResult read = run_in(dir, stuck, {"--verify", "image.bin", "-d", "1"});
  // A failed read must not print a summary line, since a reader could take any "Verify:" line for
  // a result.
  EXPECT_EQ(read.output.find("Verify:"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find(
                "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n" + HALT_05),
            std::string::npos)
      << read.output;
  EXPECT_EQ(read.exit_code, 5);

  // Written into the same folder, this machine takes the place of the stuck one, so the next run
  // meets a working chip.
  const auto machine = write_chip_machine(dir, {0x4726});
  const RunResult missing = run_in(dir, machine, {"--verify", "missing.bin", "-d", "1"});
  // The device is selected before the file is opened, so the selection line comes ahead of the
  // file error.
  EXPECT_EQ(missing.output,
            selected_line(0x4726) +
                "ERROR: Unable to load file \"missing.bin\": No such file or directory\n" +
                HALT_05);
  EXPECT_EQ(missing.exit_code, 5);
}

// Controller write commands (bits 15:13 = 2) in a trace of the switch at 0xFD000000.
int controller_writes(const std::filesystem::path& trace) {
  std::istringstream lines(read_text(trace));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // The register is at offset 0x260 from the switch's base. Reads and accesses to other
    // registers do not match and are skipped.
    const auto at = line.find("mem W4 0x00000000fd000260 <- 0x");
    if (at == std::string::npos) continue;
    // Skips the five characters of "<- 0x" and takes the eight hex digits after them.
    const auto value = std::stoul(line.substr(line.find("<- 0x") + 5, 8), nullptr, 16);
    // Keeps the three bits from 13 up: 0x00004000 gives 2 and counts, 0x00006000 gives 3 and does
    // not.
    if (((value >> 13) & 7) == 2) ++count;
  }
  return count;
}

// The time taken differs from run to run, so the text is cut at the completion mark. Anything
// printed after the mark is dropped too and goes uncompared; text without the mark is returned
// whole.
std::string without_timing(const std::string& output) {
  const auto at = output.find(" -- Complete (");
  return at == std::string::npos ? output : output.substr(0, at);
}

// The same start twice (the EEPROM holds a file, a fifth of whose bytes then change): a full
// load and a changed-only load give the same console output and the same EEPROM.
TEST(ChangedOnly, SameOutputAndResultAsAFullLoad) {
  // One chip of each kind: a register image with CRC, one without, and a whole EEPROM.
  for (std::uint16_t chip : {std::uint16_t{0x2620}, std::uint16_t{0x4726}, std::uint16_t{0x2350}}) {
    SCOPED_TRACE(hex(chip));
    const std::size_t length = chip == 0x2620 ? 12180 : chip == 0x4726 ? 88 : 516;
    const auto first = pattern_bytes(length, 21);
    auto second = first;
    // Of every five 4-byte groups four hold a changed byte: 0, 5, 10 and 15 fall in the first
    // four, and bytes 16 to 19 stay alike. A changed-only load thus has values to write and values
    // to skip.
    for (std::size_t at = 0; at < length; at += 5) second[at] ^= 0x81;
    RunResult results[2];
    std::vector<std::uint8_t> after[2];
    // A new folder for each pass gives both loads the same start; in a shared one the second would
    // find the first one's result already in the EEPROM.
    for (int changed_only = 0; changed_only < 2; ++changed_only) {
      TempDir dir;
      const auto machine = write_chip_machine(dir, {chip});
      write_bytes(dir / "first.bin", first);
      write_bytes(dir / "second.bin", second);
      ASSERT_EQ(run_in(dir, machine, {"-l", "first.bin", "-d", "1"}).exit_code, 0);
      std::vector<std::string> args = {"-l", "second.bin", "-d", "1"};
      if (changed_only == 1) args.push_back("--changed-only");
      results[changed_only] = run_in(dir, machine, args);
      after[changed_only] = read_bytes(dir / "eeprom.bin");
    }
    EXPECT_EQ(without_timing(results[1].output), without_timing(results[0].output));
    EXPECT_EQ(results[1].exit_code, 0);
    EXPECT_EQ(results[0].exit_code, 0);
    EXPECT_EQ(after[1], after[0]);
  }
}

// The file is what the EEPROM holds but for four values: a register image saved with its
// CRC dword, which the changed values make stale, and a whole-EEPROM image of 16-bit values.
TEST(ChangedOnly, WritesOnlyTheValuesThatDifferAndTheCrc) {
  struct ChangedCase {
    std::uint16_t chip;
    std::size_t file_size;
    int controller_writes;  // one per changed value, and the CRC
  };
  for (const ChangedCase& c : {ChangedCase{0x2620, 12180, 5}, ChangedCase{0x2632, 512, 4}}) {
    SCOPED_TRACE(hex(c.chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {c.chip});
    const auto eeprom = pattern_bytes(16384, 8);
    write_bytes(dir / "eeprom.bin", eeprom);
    // The 2620's registers have to be turned into file order, while a whole-EEPROM image is simply
    // the first bytes of the EEPROM.
    auto file = c.chip == 0x2620
                    ? register_file_from_eeprom(eeprom, c.file_size, 4)
                    : std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + c.file_size);
    // The step is a quarter of the file: 12180 / 4 = 3045 gives bytes 2, 3047, 6092 and 9137, all
    // before the CRC dword at 12176, and 512 / 4 = 128 gives 2, 130, 258 and 386. Each lies in a
    // value of its own, so four values differ.
    for (std::size_t at = 2; at < c.file_size; at += c.file_size / 4) file[at] ^= 0x10;
    write_bytes(dir / "image.bin", file);
    // Only this run gets a trace file, so the verify below adds nothing to the counted commands.
    const RunResult r = run_in(dir, machine, {"-l", "image.bin", "-d", "1", "--changed-only"},
                               {{"KVOEEP_TRACE", (dir / "trace.txt").string()}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(controller_writes(dir / "trace.txt"), c.controller_writes);
    EXPECT_EQ(run_in(dir, machine, {"--verify", "image.bin", "-d", "1"}).output,
              selected_line(c.chip) + "Verify: Ok\n");
  }
}

// --backup saves exactly what -s saves, then the load runs.
TEST(BackupOption, SavesWhatASaveWouldThenLoads) {
  for (std::uint16_t chip : {std::uint16_t{0x2620}, std::uint16_t{0x4726}, std::uint16_t{0x2350}}) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(chip), 31));
    write_bytes(dir / "image.bin", pattern_bytes(64, 32));
    // This save has to come before the load, while the EEPROM still holds the contents the backup
    // will later be compared with.
    const RunResult save = run_in(dir, machine, {"-s", "saved.bin", "-d", "1"});
    ASSERT_EQ(save.exit_code, 0);
    // This load without a backup supplies the load part of the expected output. It changes the
    // EEPROM, which is why the start is written again below.
    const RunResult load = run_in(dir, machine, {"-l", "image.bin", "-d", "1"}, {});
    // Replay the start and load again with a backup.
    write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(chip), 31));
    const RunResult r =
        run_in(dir, machine, {"-l", "image.bin", "-d", "1", "--backup", "before.bin"});
    // The selection line is taken off both outputs and put back once, as the run with a backup
    // selects the device a single time.
    const std::string save_lines = save.output.substr(selected_line(chip).size());
    std::string renamed = save_lines;
    renamed.replace(renamed.find("saved.bin"), 9, "before.bin");
    // The expected order is selection, backup, load: the old contents have to be saved before the
    // load overwrites them.
    EXPECT_EQ(without_timing(r.output),
              without_timing(selected_line(chip) + renamed +
                             load.output.substr(selected_line(chip).size())));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(dir / "before.bin"), read_bytes(dir / "saved.bin"));
  }
}

// A backup that cannot be created, or whose reads fail, leaves no file behind, and the load
// never starts.
TEST(BackupOption, AFailedBackupWritesNothing) {
  struct BackupCase {
    std::uint16_t chip;
    const char* keys;
    const char* backup;
  };
  // Both kinds of failure are tried on a register-image chip and on a whole-EEPROM chip: a folder
  // that does not exist, and reads that fail once the save is under way.
  const BackupCase cases[] = {
      {0x2620, "", "no/such/b.bin"},
      {0x2350, "", "no/such/b.bin"},
      {0x2620, "stuck_command = true\n", "b.bin"},
      {0x2350, "stuck_transfer = true\n", "b.bin"},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(hex(c.chip) + " " + c.keys + c.backup);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {c.chip, 0, c.keys});
    const auto eeprom = pattern_bytes(eeprom_size_for(c.chip), 41);
    write_bytes(dir / "eeprom.bin", eeprom);
    write_bytes(dir / "image.bin", pattern_bytes(64, 42));
    const RunResult r =
        run_in(dir, machine, {"--load", "image.bin", "-d", "1", "--backup", c.backup});
    // What comes before these two lines depends on the cause of the failure, so only the end of
    // the output is compared.
    const std::string tail = "ERROR: Backup into \"" + std::string(c.backup) +
                             "\" failed; nothing was written to the EEPROM\n" + HALT_05;
    // With a shorter output the unsigned subtraction below would wrap, and substr would throw
    // instead of reporting a failed check.
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
    EXPECT_EQ(r.output.find("Load"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      left.insert(entry.path().filename().string());
    }
    // Comparing the whole folder also catches a partial backup left under some other name, which a
    // check for b.bin alone would miss.
    EXPECT_EQ(left, (std::set<std::string>{"bench.toml", "eeprom.bin", "image.bin"}));
  }
}

}  // namespace
}  // namespace kvo::test
