// SPDX-License-Identifier: MIT
// Machine-file errors as the program shows them: one line naming the file, then no devices.
#include <gtest/gtest.h>

#include "test_support.h"

namespace kvo::test {
namespace {

// Runs kvoeep on machine files that do not load, or whose paths hold control bytes, and checks the
// error text and how it is shown. Each test goes through a table of cases, writes its files into a
// temporary folder and passes the machine file in KVOEEP_MACHINE. The first two tests make a new
// folder and bench for each case; the last one shares a single folder among its cases. Paths are
// known only once the folder exists, so expected messages are completed at run time.
struct BadMachine {
  const char* name;
  std::string device_keys;  // after the location line
  std::string location;
  std::string reason;  // after "ERROR: Machine file "<path>": "; @ is the folder's path
};

TEST(MachineFileError, SaidOnceWithTheDeviceNamedOnce) {
  // big.bin holds "12345", five bytes against a size of 4. In the second case column 12 is the
  // opening quote of the value after "location = ", and the message shows the address in lower
  // case.
  const BadMachine cases[] = {
      {"an EEPROM image larger than the part",
       "model = \"local-bus\"\neeprom = { image = \"big.bin\", size = 4 }\n", "02:00.0",
       "device 02:00.0: EEPROM image \"@/big.bin\" holds 5 bytes, more than the EEPROM's 4"},
      {"a device the bus scan never reaches", "", "FF:00.0",
       "line 2, column 12: location \"ff:00.0\": bus 0xff is never scanned (the scan covers "
       "buses 0 to 254)"},
  };
  for (const BadMachine& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "big.bin", "12345");
    write_file(dir / "bench.toml", "[[device]]\nlocation = \"" + c.location +
                                       "\"\nvendor = 0x2C6F\ndevice = 0x4726\n" + c.device_keys);
    std::string reason = c.reason;
    // Only the first @ is replaced, and a reason without one stays as it is.
    if (const auto at = reason.find('@'); at != std::string::npos) {
      reason.replace(at, 1, dir.path().string());
    }
    const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
    // The whole output is compared, so an error line printed twice, or a device named twice, would
    // fail.
    EXPECT_EQ(r.output, "ERROR: Machine file \"" + (dir / "bench.toml").string() + "\": " + reason +
                            "\nERROR: Unable to select device or device does not exist\n"
                            "  -- KvoEep halted (error 03) --\n");
    EXPECT_EQ(r.exit_code, 3);
  }
}

// Text that would take the parser too deep, or a line longer than any bench description
// needs, is refused before it is parsed, naming line and column; --list then fails too.
TEST(MachineFileError, ListOnAFileThatDoesNotLoadFailsAfterItsErrorLine) {
  // 35000 parts make a key of 69999 bytes, and the header below is longer still. Both also pass
  // the limit of 65536 bytes for a line, yet the error expected for them is the one about parts.
  std::string deep_key;
  for (int i = 0; i < 35000; ++i) deep_key += i == 0 ? "a" : ".a";
  std::string deep_header = "[t";
  for (int i = 1; i < 50000; ++i) deep_header += ".t";
  deep_header += "]\n";
  std::string quoted_key = "\"a\"";
  // Ends with 65 parts, one more than allowed. Quoted and bare parts alternate, some with blanks
  // around the dot, so a count that missed either form would stay within 64.
  for (int i = 1; i < 65; ++i) quoted_key += i % 2 ? " . 'b'" : ".c";
  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"a key of 35000 parts", "[machine]\n" + deep_key + " = 1\n",
       "line 2, column 1: a key or table header has more than 64 dotted parts"},
      {"a header of 50000 parts", "\n" + deep_header,
       "line 2, column 2: a key or table header has more than 64 dotted parts"},
      {"a quoted key of 65 parts", "[machine]\n" + quoted_key + " = 1\n",
       "line 2, column 1: a key or table header has more than 64 dotted parts"},
      {"a line of 64 KiB and one byte", "# " + std::string(65535, 'x') + "\n",
       "line 1, column 65537: a line is longer than 65536 bytes"},
      {"a device the bus scan never reaches",
       "[[device]]\nlocation = \"FF:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n",
       "line 2, column 12: location \"ff:00.0\": bus 0xff is never scanned (the scan covers "
       "buses 0 to 254)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "bench.toml", c.text);
    const std::string line =
        "ERROR: Machine file \"" + (dir / "bench.toml").string() + "\": " + c.reason + "\n";
    // Both ways of meeting the error are run: a listing, and a command that needs a device.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list"},
          std::vector<std::string>{"-s", "out.bin", "-d", "1"}}) {
      const RunResult r =
          run_kvoeep(args, "", {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
      // Position 0 means the error line comes first. The rest is not compared whole, as the save
      // also reports that no device could be selected.
      EXPECT_EQ(r.output.find(line), 0u) << r.output;
      EXPECT_NE(r.output.find("  -- KvoEep halted (error 03) --\n"), std::string::npos);
      EXPECT_EQ(r.exit_code, 3);
    }
  }
}

// Control bytes in the names of the machine file, its images and the trace file never reach
// the terminal: every line that names them shows such a byte as \xNN.
TEST(MachineFileError, ControlBytesInNamesAreShownEscaped) {
  TempDir dir;
  // An escape sequence that clears a terminal's screen, then the bell character. Printed raw, they
  // would act on the terminal instead of being seen.
  const std::string odd = "bench\x1b[2J\a";
  const std::string shown = "bench\\x1B[2J\\x07";
  std::filesystem::create_directory(dir / odd);
  // A folder under the image's name, so the path exists but cannot be read as a file.
  std::filesystem::create_directory(dir / odd / "folder.bin");
  write_file(dir / odd / "m.toml",
             "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
             "model = \"local-bus\"\nbars = [ { size = 0x200, address = 0xFE000000, type = "
             "\"mem32\" } ]\neeprom = { image = \"u\\u001b.bin\" }\n"
             "[[device]]\nlocation = \"03:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
             "model = \"local-bus\"\nbars = [ { size = 0x200, address = 0xFE001000, type = "
             "\"mem32\" } ]\neeprom = { image = \"folder.bin\" }\n");
  // The machine file itself loads; the faults lie in its images and in the arguments, so most
  // cases can share it.
  const std::string machine = (dir / odd / "m.toml").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string line;  // after the folder's path
  } cases[] = {
      {"a missing image",
       {"-s", "out.bin", "-d", "1"},
       {{"KVOEEP_MACHINE", machine}},
       "/m.toml\": the EEPROM image \"" + dir.path().string() + "/" + shown +
           "/u\\x1B.bin\" of device 02:00.0 does not exist: the part reads as erased\n"},
      {"an image that cannot be read",
       {"-s", "out.bin", "-d", "2"},
       {{"KVOEEP_MACHINE", machine}},
       "/m.toml\": device 03:00.0: EEPROM image \"" + dir.path().string() + "/" + shown +
           "/folder.bin\" cannot be read (it is a folder)\n"},
      {"a machine file that does not exist",
       {"--list"},
       {{"KVOEEP_MACHINE", (dir / odd / "none.toml").string()}},
       "/none.toml\": cannot read the file (No such file or directory)\n"},
      {"a save onto the machine file",
       {"--save", machine, "-d", "1"},
       {{"KVOEEP_MACHINE", machine}},
       "/m.toml\" is the same file as the machine file \"" + dir.path().string() + "/" + shown +
           "/m.toml\"\n"},
      {"a trace file that cannot be opened",
       {"-s", "out.bin", "-d", "1"},
       {{"KVOEEP_MACHINE", machine}, {"KVOEEP_TRACE", (dir / odd / "no" / "t.txt").string()}},
       "/no/t.txt\" cannot be opened (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_kvoeep(c.args, "", c.env, dir.path());
    // The folder's name has to appear in its escaped form right before the expected text, which
    // shows that the path was escaped and not dropped.
    EXPECT_NE(r.output.find(dir.path().string() + "/" + shown + c.line), std::string::npos)
        << r.output;
    // Covers the whole output, not just the expected line. Where char is signed, bytes from 0x80
    // up are negative and fail as well.
    for (const char byte : r.output) {
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << int(byte) << r.output;
    }
  }
}

}  // namespace
}  // namespace kvo::test
