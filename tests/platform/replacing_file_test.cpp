// SPDX-License-Identifier: MIT
// Replacing a file durably: the file is synced, renamed over the target, then its folder is
// synced. fsync is wrapped at link time (-Wl,--wrap=fsync), so the test sees every call.
#include "replacing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What one fsync call met: a folder or a file, and what the target held at that moment.
struct SyncCall {
  bool folder;
  std::string target_then;
};

std::vector<SyncCall> sync_calls;
std::filesystem::path watched_target;
bool fail_folder_syncs = false;

}  // namespace

extern "C" int __real_fsync(int fd);  // NOLINT: the linker's name for the wrapped call

extern "C" int __wrap_fsync(int fd) {  // NOLINT
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  std::error_code error;
  const bool there = !watched_target.empty() && std::filesystem::exists(watched_target, error);
  sync_calls.push_back({folder, there ? kvo::test::read_text(watched_target) : "(none)"});
  if (folder && fail_folder_syncs) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

namespace kvo::test {
namespace {

bool no_temporary_files(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().find(".kvoeep-") != std::string::npos) return false;
  }
  return true;
}

int replace(const std::filesystem::path& target, const std::string& text, bool unnamed = true) {
  return platform::replace_file(target.string(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size(), unnamed);
}

// Both ways to the temporary file: unnamed (O_TMPFILE, then linked), and a short name.
TEST(ReplacingFile, SyncsTheFileThenRenamesThenSyncsTheFolder) {
  for (const auto& [existed, unnamed] : {std::pair{false, true}, std::pair{true, true},
                                         std::pair{false, false}, std::pair{true, false}}) {
    SCOPED_TRACE(std::to_string(existed) + (unnamed ? " unnamed" : " named"));
    TempDir dir;
    watched_target = dir / "image.bin";
    if (existed) {
      write_file(watched_target, "old");
      chmod(watched_target.c_str(), 0640);
    }
    sync_calls.clear();
    ASSERT_EQ(replace(watched_target, "new contents", unnamed), 0);
    const std::string before = existed ? "old" : "(none)";
    ASSERT_EQ(sync_calls.size(), 2u);
    EXPECT_FALSE(sync_calls[0].folder);  // the file, while the target is still the old one
    EXPECT_EQ(sync_calls[0].target_then, before);
    EXPECT_TRUE(sync_calls[1].folder);  // the folder, once the new name is in it
    EXPECT_EQ(sync_calls[1].target_then, "new contents");
    EXPECT_TRUE(no_temporary_files(dir));
    if (existed) {
      struct stat st {};
      ASSERT_EQ(stat(watched_target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
  }
  watched_target.clear();
}

// The rename has happened when the folder's sync fails: the new file is in place, and the
// failure is reported with its reason so that the caller does not say Ok.
TEST(ReplacingFile, FolderThatCannotBeSyncedFailsWithItsReason) {
  TempDir dir;
  const auto target = dir / "image.bin";
  write_file(target, "old");
  fail_folder_syncs = true;
  const int error = replace(target, "new contents");
  fail_folder_syncs = false;
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(read_text(target), "new contents");
  EXPECT_TRUE(no_temporary_files(dir));
  EXPECT_EQ(platform::sync_folder(dir.path().string()), 0);
}

TEST(ReplacingFile, FolderThatDoesNotTakeTheFileNamesTheReason) {
  TempDir dir;
  write_file(dir / "plain", "not a folder");
  EXPECT_EQ(replace(dir / "plain" / "image.bin", "x"), ENOTDIR);
  EXPECT_EQ(replace(dir / "missing" / "image.bin", "x"), ENOENT);
  EXPECT_EQ(replace(dir.path() / "", "x"), EISDIR);
}

}  // namespace
}  // namespace kvo::test
