// Machine-file errors as the program shows them: one line naming the file, then no devices.
#include <gtest/gtest.h>

#include "test_support.h"

namespace kvo::test {
namespace {

struct BadMachine {
  const char* name;
  std::string device_keys;  // after the location line
  std::string location;
  std::string reason;  // after "ERROR: Machine file "<path>": "; @ is the folder's path
};

TEST(MachineFileError, SaidOnceWithTheDeviceNamedOnce) {
  const BadMachine cases[] = {
      {"a folder as EEPROM image", "model = \"local-bus\"\neeprom = { image = \"images\" }\n",
       "02:00.0", "device 02:00.0: EEPROM image \"@/images\" cannot be read"},
      {"a device the bus scan never reaches", "", "FF:00.0",
       "line 2, column 12: location \"ff:00.0\": bus 0xff is never scanned (the scan covers "
       "buses 0 to 254)"},
  };
  for (const BadMachine& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "images");
    write_file(dir / "bench.toml", "[[device]]\nlocation = \"" + c.location +
                                       "\"\nvendor = 0x2C6F\ndevice = 0x4726\n" + c.device_keys);
    std::string reason = c.reason;
    if (const auto at = reason.find('@'); at != std::string::npos) {
      reason.replace(at, 1, dir.path().string());
    }
    const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
    EXPECT_EQ(r.output, "ERROR: Machine file \"" + (dir / "bench.toml").string() + "\": " + reason +
                            "\nERROR: Unable to select device or device does not exist\n"
                            "  -- KvoEep halted (error 03) --\n");
    EXPECT_EQ(r.exit_code, 3);
  }
}

}  // namespace
}  // namespace kvo::test
