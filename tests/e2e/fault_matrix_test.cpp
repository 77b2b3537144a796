// SPDX-License-Identifier: MIT
// Every fault knob of the machine file on every family it applies to: each run ends, in
// bounded virtual time, with the exit code and message the product defines, and leaves the
// EEPROM image as it was where nothing should have been written.
#include <gtest/gtest.h>

#include <cstring>

#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

// The strings are pasted unchanged into the machine file by machine_text, so the quotes belong to
// vendor and device only where TOML needs them, and keys must end with a newline because the
// case's device keys follow it directly.
struct Family {
  const char* vendor;
  const char* device;
  const char* keys;  // model and BAR keys
  // Used twice for each case: as the size key of the machine file and as the length of the
  // eeprom.bin written beside it, so the two agree.
  std::size_t eeprom_size;
};

const Family LOCAL_BUS{"0x2C6F", "0x4726",
                       "model = \"local-bus\"\n"
                       "bars = [ { size = 0x200, address = 0xFE000000, type = \"mem32\" } ]\n",
                       512};
// The part is larger than the layout read from it: the flagged save expects 12180 bytes, which fit
// in 16384, so that case does not run into the wrap at the end of the part.
const Family SWITCH{"0x2C6F", "0x2620",
                    "model = \"switch\"\n"
                    "bars = [ { size = 0x40000, address = 0xFD000000, type = \"mem32\" } ]\n",
                    16384};
const Family PCIE_BRIDGE{"0x2C6F", "0x2350", "model = \"pcie-bridge\"\nheader_type = 1\n", 8192};
const Family P2P_BRIDGE{"0x4D17", "0x0059", "model = \"p2p-bridge\"\nheader_type = 1\n", 256};
// The same device, model and part as LOCAL_BUS without the bars line, which leaves BAR 0 with no
// address to reach registers through.
const Family LOCAL_BUS_NO_BAR{"0x2C6F", "0x4726", "model = \"local-bus\"\n", 512};
const Family SWITCH_NO_BAR{"0x2C6F", "0x2620", "model = \"switch\"\n", 16384};

// One row of the matrix: a family, the keys that inject the fault, and the outcome to check.
struct FaultCase {
  const char* name;
  // A reference, so a row must name one of the constants above; they outlive the table.
  const Family& family;
  // Goes straight after access_ns, so plain [machine] keys such as bios must come before any table
  // header, while a header such as [acpi] ends the [machine] keys.
  std::string machine_keys;  // [machine] keys and tables before the device
  std::string device_keys;
  // Lands inside the inline eeprom table after its size, hence the leading comma; empty leaves the
  // part without a fault.
  std::string eeprom_keys;  // ", key = value"
  bool load;                // -l of a 64-byte file, else -s
  // In these rows 3 is a failed selection, 4 registers that cannot be reached, 5 a failed or
  // refused transfer and 6 no EEPROM; 0 also skips the checks on halted runs.
  int exit_code;
  // Matched as a substring, so a row may give just the stable start of a line, as "Ok (CRC=" does.
  std::string message;  // a line the output holds
  // False skips the comparison; it does not demand that the image changed.
  bool image_unchanged;
};

const std::string NO_EEPROM = "ERROR: KVO chip reports no EEPROM present, unable to continue\n";
// The p2p bridges have no transfer: refused before their presence test writes the EEPROM.
const std::string NO_TRANSFER = "** 3813 EEPROM read/write from/to a file not implemented yet\n";
const std::string NO_SELECTION = "ERROR: Unable to select device or device does not exist\n";
// Cut off after "wrote:" so that the values in the message are not pinned. The local-bus and
// switch rows expect this wording, the pcie-bridge row the next one.
const std::string VERIFY_32 = "ERROR: EEPROM offset:00  wrote:";
const std::string VERIFY_16 = "ERROR: Unable to write to EEPROM (offset:00  wrote:";
const std::string NEVER_READY =
    "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n";
const std::string NO_COMPLETION =
    "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n";
// A save of a whole-EEPROM chip reads the header first.
const std::string NO_HEADER =
    "ERROR: The EEPROM did not answer (offset:02): no transfer completion\n";
const std::string NO_BAR =
    "ERROR: BAR 0 of 02:00.0 holds no address, so its registers cannot be reached; nothing "
    "was written\n";
// Without a BAR 0 address the switch family stops with this message instead of NO_BAR, with the
// same exit code 4.
const std::string NO_SWITCH = "ERROR: 02:00.0 belongs to no switch (";
const std::string DECODING_OFF =
    "ERROR: Memory decoding is off on 02:00.0 (command register bit 1 is clear), so its "
    "registers cannot be reached; enable it with: setpci -s 02:00.0 COMMAND=0x02:0x02\n";

// Order matters: TOML assigns each key to the latest table header, so the machine keys precede
// [[device]] and the family, device and eeprom keys follow it.
std::string machine_text(const FaultCase& c) {
  return "[machine]\naccess_ns = 1000\n" + c.machine_keys +
         "\n[[device]]\nlocation = \"02:00.0\"\n" + "vendor = " + c.family.vendor +
         "\ndevice = " + c.family.device + "\n" + c.family.keys + c.device_keys +
         "\neeprom = { image = \"eeprom.bin\", size = " + std::to_string(c.family.eeprom_size) +
         c.eeprom_keys + " }\n";
}

// The virtual seconds of a timing line, or 0 when the run printed none.
double virtual_seconds(const std::string& output) {
  const auto at = output.find(" -- Complete (");
  // 14 is the length of " -- Complete (", so parsing starts at the number and stod stops at the
  // text after it: "(0.25 sec)" gives 0.25.
  return at == std::string::npos ? 0.0 : std::stod(output.substr(at + 14));
}

TEST(FaultMatrix, EveryKnobEndsWithItsExitCodeAndMessage) {
  const FaultCase cases[] = {
      {"absent, local bus", LOCAL_BUS, "", "", ", present = false", true, 6, NO_EEPROM, true},
      {"absent, switch", SWITCH, "", "", ", present = false", true, 6, NO_EEPROM, true},
      {"absent, pcie bridge", PCIE_BRIDGE, "", "", ", present = false", true, 6, NO_EEPROM, true},
      {"absent, p2p bridge", P2P_BRIDGE, "", "", ", present = false", true, 5, NO_TRANSFER, true},
      {"write protected, local bus", LOCAL_BUS, "", "", ", write_protect = true", true, 5,
       VERIFY_32, true},
      {"write protected, switch", SWITCH, "", "", ", write_protect = true", true, 5, VERIFY_32,
       true},
      {"write protected, pcie bridge", PCIE_BRIDGE, "", "", ", write_protect = true", true, 5,
       VERIFY_16, true},
      {"write protected, p2p bridge", P2P_BRIDGE, "", "", ", write_protect = true", true, 5,
       NO_TRANSFER, true},
      {"stuck busy, local bus", LOCAL_BUS, "", "", ", stuck_busy = true", true, 5, NEVER_READY,
       true},
      {"stuck busy, switch", SWITCH, "", "", ", stuck_busy = true", true, 5, NEVER_READY, true},
      {"stuck busy, pcie bridge", PCIE_BRIDGE, "", "", ", stuck_busy = true", true, 5, NEVER_READY,
       true},
      {"controller never finishing, save", SWITCH, "", "stuck_command = true\n", "", false, 5,
       NO_COMPLETION, true},
      {"controller never finishing, load", SWITCH, "", "stuck_command = true\n", "", true, 5,
       NO_COMPLETION, true},
      {"spi master never idle, save", PCIE_BRIDGE, "", "stuck_transfer = true\n", "", false, 5,
       NO_HEADER, true},
      {"spi master never idle, load", PCIE_BRIDGE, "", "stuck_transfer = true\n", "", true, 5,
       NO_COMPLETION, true},
      {"bar 0 unassigned, local bus", LOCAL_BUS_NO_BAR, "", "", "", false, 4, NO_BAR, true},
      {"bar 0 unassigned, switch", SWITCH_NO_BAR, "", "", "", false, 4, NO_SWITCH, true},
      {"bar 0 unassigned, local bus load", LOCAL_BUS_NO_BAR, "", "", "", true, 4, NO_BAR, true},
      {"memory decoding off, local bus load", LOCAL_BUS, "", "config = { \"0x04\" = 0 }\n", "",
       true, 4, DECODING_OFF, true},
      {"memory decoding off, switch save", SWITCH, "", "config = { \"0x04\" = 0 }\n", "", false, 4,
       DECODING_OFF, true},
      {"no pci bios", LOCAL_BUS, "bios = false\n", "", "", true, 3, NO_SELECTION, true},
      {"bios fails for the chip", SWITCH, "bios_fail = [\"02:00.0\"]\n", "", "", true, 3,
       NO_SELECTION, true},
      {"flagged controller", SWITCH, "", "flagged = true\n", "", false, 0,
       "Writing EEPROM data to file \"out.bin\".....Ok (12180 bytes)\n", true},
      {"flagged spi master", PCIE_BRIDGE, "", "flagged = true\n", "", true, 0, "...Done\n", false},
      {"no mcfg in the root table", SWITCH, "[acpi]\nother_tables = 3\n", "", "", true, 0,
       "Ok (CRC=", false},
      {"mcfg only in the xsdt", LOCAL_BUS, "[acpi]\nmcfg_base = 0xE0000000\nxsdt_only = true\n", "",
       "", true, 0, " -- Complete (", false},
      {"looping capability list", LOCAL_BUS, "",
       "config = { \"0x34\" = 0x40, \"0x40\" = 0x4001 }\n", "", false, 0,
       "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\n", true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no image or out.bin carries over from the case before.
    TempDir dir;
    write_file(dir / "bench.toml", machine_text(c));
    const auto before = pattern_bytes(c.family.eeprom_size, 11);
    write_bytes(dir / "eeprom.bin", before);
    write_bytes(dir / "image.bin", pattern_bytes(64, 12));
    // Both branches spell out the vector type because a braced list cannot be an operand of the
    // conditional operator.
    const std::vector<std::string> args =
        c.load ? std::vector<std::string>{"-l", "image.bin", "-d", "1"}
               : std::vector<std::string>{"-s", "out.bin", "-d", "1"};
    const RunResult r =
        run_kvoeep(args, "", {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // Compares simulated seconds, not the test's own running time; a run without a timing line
    // counts as 0.
    EXPECT_LT(virtual_seconds(r.output), 5.0) << r.output;
    if (c.image_unchanged) {
      EXPECT_EQ(read_bytes(dir / "eeprom.bin"), before);
    }
    // A failed save must not leave a partial out.bin; a failed load never names that file.
    if (c.exit_code != 0) {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
      char halt[40];
      std::snprintf(halt, sizeof halt, "  -- KvoEep halted (error %02d) --\n", c.exit_code);
      // The halt line must be the very end of the output, not just somewhere in it; %02d pads the
      // code, so exit code 5 reads "error 05".
      EXPECT_EQ(r.output.substr(r.output.size() - std::strlen(halt)), halt);
    }
  }
}

}  // namespace
}  // namespace kvo::test
