// SPDX-License-Identifier: MIT
// A claim by a file's lock holds the file its path names once the lock is taken, though the
// file be replaced meanwhile. flock is wrapped at link time (-Wl,--wrap=flock), so the test
// can rename a new file into the path between the claim's open and its lock.
#include "file_claim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

std::filesystem::path replaced_on_lock;  // renamed over right before each lock while set
int replacements_left = 0;

}  // namespace

extern "C" int __real_flock(int fd, int operation);  // NOLINT: the linker's name for the call

extern "C" int __wrap_flock(int fd, int operation) {  // NOLINT
  if (replacements_left > 0) {
    --replacements_left;
    const std::filesystem::path fresh = replaced_on_lock.string() + ".fresh";
    kvo::test::write_file(fresh, "new");
    std::filesystem::rename(fresh, replaced_on_lock);
  }
  return __real_flock(fd, operation);
}

namespace kvo::test {
namespace {

TEST(FileClaim, AFileReplacedBeforeItsLockIsLockedAsItsNewSelf) {
  TempDir dir;
  const std::filesystem::path image = dir / "a.bin";
  write_file(image, "old");
  replaced_on_lock = image;
  replacements_left = 1;  // another run writes the image back while this one opens it
  auto held = platform::claim_by_file_lock(image);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(platform::claim_by_file_lock(image), nullptr);  // the file the path names is held
  held.reset();
  EXPECT_NE(platform::claim_by_file_lock(image), nullptr);

  replacements_left = 1000;  // a file replaced at every try is in use
  EXPECT_EQ(platform::claim_by_file_lock(image), nullptr);
  replacements_left = 0;
}

}  // namespace
}  // namespace kvo::test
