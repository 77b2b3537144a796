// SPDX-License-Identifier: MIT
// Files a run creates: a new file takes the mode the caller's umask leaves, and a file whose
// folder is the root folder is written like any other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask the test process has while it lives; the program it starts inherits it.
class UmaskForTheRun {
 public:
  explicit UmaskForTheRun(mode_t mask) : before_(umask(mask)) {}
  ~UmaskForTheRun() { umask(before_); }
  UmaskForTheRun(const UmaskForTheRun&) = delete;
  UmaskForTheRun& operator=(const UmaskForTheRun&) = delete;

 private:
  mode_t before_;
};

// A save, a backup and the bench's EEPROM image made by the first write: each is new.
TEST(NewFiles, ANewFileTakesTheModeTheUmaskLeaves) {
  for (const mode_t mask : {022, 027, 077}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    write_bytes(dir / "image.bin", pattern_bytes(88, 1));
    const std::map<std::string, std::optional<std::string>> env = {
        {"KVOEEP_MACHINE", machine.string()}};
    const UmaskForTheRun umask_set(mask);
    const RunResult load =
        run_kvoeep({"-l", "image.bin", "-d", "1", "--backup", "backup.bin"}, "", env, dir.path());
    ASSERT_EQ(load.exit_code, 0) << load.output;
    const RunResult save = run_kvoeep({"-s", "saved.bin", "-d", "1"}, "", env, dir.path());
    ASSERT_EQ(save.exit_code, 0) << save.output;
    const mode_t expected = 0666 & ~mask;
    EXPECT_EQ(mode_of(dir / "eeprom.bin"), expected);
    EXPECT_EQ(mode_of(dir / "backup.bin"), expected);
    EXPECT_EQ(mode_of(dir / "saved.bin"), expected);
  }
}

// The folder of "/name" is "/" itself, not an empty path. Only where this process may make a
// file in the root folder (as root): the file has a name of its own and is removed at once.
TEST(NewFiles, ASaveOrBackupIntoTheRootFolderIsWritten) {
  if (geteuid() != 0 || access("/", W_OK) != 0) GTEST_SKIP() << "cannot write into /";
  for (const std::string option : {"--save", "--backup"}) {
    SCOPED_TRACE(option);
    char reserved[] = "/kvoeep-test-XXXXXX";
    const int fd = mkstemp(reserved);
    ASSERT_GE(fd, 0);
    close(fd);
    const fs::path target(reserved);
    fs::remove(target);  // a new file, as a user would name one
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    const auto eeprom = pattern_bytes(512, 2);
    write_bytes(dir / "eeprom.bin", eeprom);
    write_bytes(dir / "image.bin", pattern_bytes(88, 3));
    const std::vector<std::string> args =
        option == "--save"
            ? std::vector<std::string>{"--save", target.string(), "-d", "1"}
            : std::vector<std::string>{"-l", "image.bin", "-d", "1", "--backup", target.string()};
    const RunResult r = run_kvoeep(args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    const std::vector<std::uint8_t> written =
        fs::exists(target) ? read_bytes(target) : std::vector<std::uint8_t>{};
    std::error_code ignored;
    fs::remove(target, ignored);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(written, std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + 88));
    for (const auto& entry : fs::directory_iterator("/")) {  // no temporary file left there
      EXPECT_EQ(entry.path().filename().string().find(".kvoeep-"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kvo::test
