// SPDX-License-Identifier: MIT
// What a save does to the file it is given: links are followed, special files and files the
// user may not write are refused untouched, and a replaced file keeps its mode and owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>

#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Expected output is compared whole, never by search, so these strings must match byte for byte.
// Each 4726 case is written as what follows this line, and the two check loops put it back in
// front.
const std::string SELECTED_4726 = "Selected: 4726 2c6f [b:02 s:00 f:00]\n";
// Also serves as the verdict of a case: save_and_check and the unprivileged-user loop expect exit
// code 5 when the expected output ends with this line, and 0 otherwise.
const std::string HALT_05 = "  -- KvoEep halted (error 05) --\n";
// Fits only cases whose target is given as "out.bin", since the message quotes the name as it was
// typed. A save to another path needs a string of its own.
const std::string SAVED_88 = "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\n";

// Gives the error line alone. A caller must append HALT_05, or the case counts as a success and
// exit code 0 is expected.
std::string refusal(const std::string& file, const std::string& why) {
  return "ERROR: Unable to save file \"" + file + "\": " + why + "\n";
}

// Uses lstat, so a link is described itself and not the file it points to. If the call fails, the
// test is marked failed but goes on with a zeroed struct.
struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Searches subfolders too, because some cases save through "sub" or "tmp", where a leftover would
// not lie beside the bench files.
bool no_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".kvoeep-") != std::string::npos) return false;
  }
  return true;
}

// A bench with a 4726 whose EEPROM holds a pattern; `expected` is what a save of it holds.
struct SaveBench {
  // The EEPROM image is 512 bytes long but a save of this chip holds only its first 88, hence the
  // prefix kept in `expected` and the byte count in SAVED_88.
  SaveBench() {
    machine = write_chip_machine(dir, {0x4726});
    const auto eeprom = pattern_bytes(512, 9);
    write_bytes(dir / "eeprom.bin", eeprom);
    expected.assign(eeprom.begin(), eeprom.begin() + 88);
  }
  // The target goes on the command line as given, relative, and comes back in the same form in the
  // messages. `user` is empty except in the unprivileged-user test.
  CallerResult save(const std::string& target, std::optional<std::pair<uid_t, gid_t>> user = {}) {
    Caller caller = caller_on(machine, dir.path(), {"-s", target, "-d", "1"});
    caller.as_user = user;
    return run_caller(caller);
  }
  TempDir dir;
  fs::path machine;
  std::vector<std::uint8_t> expected;
};

// `prepare` gets the bench folder before the save and `check` gets the whole bench after it.
// Whether a refusal is expected is not a field: it follows from the end of `output`.
struct TargetCase {
  const char* what;
  std::string target;
  std::function<void(const fs::path&)> prepare;
  std::string output;  // after the selection line
  std::function<void(const SaveBench&)> check;
};

// Saves into the case's target and checks the output, the exit code and the files.
void save_and_check(const TargetCase& c) {
  SCOPED_TRACE(c.what);
  // A fresh bench for each case, so that every case can use the name "out.bin" without seeing
  // files of the one before.
  SaveBench bench;
  c.prepare(bench.dir.path());
  const auto target = bench.dir / c.target;
  struct stat before {};
  // A target may rightly be absent, as in "no-such-folder/out.bin", so this calls lstat directly:
  // status_of would report a failure.
  const bool existed = lstat(target.c_str(), &before) == 0;
  const CallerResult r = bench.save(c.target);
  EXPECT_EQ(r.output, SELECTED_4726 + c.output);
  const bool refused = c.output.ends_with(HALT_05);
  EXPECT_EQ(r.exit_code, refused ? 5 : 0);
  // A file replaced by a new one would have another inode, and st_mode carries the type bits as
  // well as the permissions. For a link this compares the link itself, so the file behind it is
  // left to the case's own check.
  if (refused && existed) {  // the very same file, untouched
    const struct stat after = status_of(target);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  c.check(bench);
  // Looked for after refusals as well as after successful saves.
  EXPECT_TRUE(no_temporary_files(bench.dir.path()));
}

TEST(SaveTarget, LinksFollowedSpecialFilesRefusedAttributesKept) {
  const TargetCase cases[] = {
      {"a link to a file", "out.bin",
       [](const fs::path& d) {
         write_file(d / "real.bin", "old");
         // The mode is set by chmod because the one given at creation is cut by the umask. 0640 is
         // unlike the usual 0644 of a new file, so finding it afterwards shows that it was carried
         // over.
         chmod((d / "real.bin").c_str(), 0640);
         fs::create_symlink("real.bin", d / "out.bin");
       },
       SAVED_88,
       [](const SaveBench& b) {
         // Had the save replaced the link instead of following it, out.bin would now be a regular
         // file and real.bin would still hold "old".
         EXPECT_TRUE(fs::is_symlink(b.dir / "out.bin"));
         EXPECT_EQ(fs::read_symlink(b.dir / "out.bin"), "real.bin");
         EXPECT_EQ(read_bytes(b.dir / "real.bin"), b.expected);
         EXPECT_EQ(status_of(b.dir / "real.bin").st_mode & 07777, 0640u);
       }},
      {"a link to a file not there yet, through a link in another folder", "out.bin",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub/hop.bin", d / "out.bin");
         // A relative link counts from the folder it lies in: out.bin leads to sub/hop.bin, and
         // "new.bin" there means sub/new.bin. Resolving it from the bench folder would put the
         // data beside out.bin, and the check would not find it.
         fs::create_symlink("new.bin", d / "sub" / "hop.bin");
       },
       SAVED_88,
       [](const SaveBench& b) {
         EXPECT_TRUE(fs::is_symlink(b.dir / "out.bin"));
         EXPECT_TRUE(fs::is_symlink(b.dir / "sub" / "hop.bin"));
         EXPECT_EQ(read_bytes(b.dir / "sub" / "new.bin"), b.expected);
       }},
      {"a file of another mode", "out.bin",
       [](const fs::path& d) {
         write_file(d / "out.bin", "old");
         chmod((d / "out.bin").c_str(), 0604);
       },
       SAVED_88,
       [](const SaveBench& b) {
         EXPECT_EQ(status_of(b.dir / "out.bin").st_mode & 07777, 0604u);
         EXPECT_EQ(read_bytes(b.dir / "out.bin"), b.expected);
       }},
      {"a FIFO", "out.bin", [](const fs::path& d) { mkfifo((d / "out.bin").c_str(), 0644); },
       refusal("out.bin", "it is not a regular file") + HALT_05,
       [](const SaveBench& b) { EXPECT_TRUE(fs::is_fifo(b.dir / "out.bin")); }},
      {"a link to a FIFO", "out.bin",
       [](const fs::path& d) {
         // The refusal still names out.bin, the name the user typed, and not the pipe found behind
         // it.
         mkfifo((d / "pipe").c_str(), 0644);
         fs::create_symlink("pipe", d / "out.bin");
       },
       refusal("out.bin", "it is not a regular file") + HALT_05,
       [](const SaveBench& b) {
         EXPECT_TRUE(fs::is_symlink(b.dir / "out.bin"));
         EXPECT_TRUE(fs::is_fifo(b.dir / "pipe"));
       }},
      {"a device node (a FIFO where nodes cannot be made)", "out.bin",
       [](const fs::path& d) {
         // Making a device node takes privilege. The FIFO is refused with the same words, so the
         // expected output holds either way, and the empty check is enough because save_and_check
         // already compares inode and type.
         if (mknod((d / "out.bin").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           mkfifo((d / "out.bin").c_str(), 0644);
         }
       },
       refusal("out.bin", "it is not a regular file") + HALT_05, [](const SaveBench&) {}},
      {"a folder", "out.bin", [](const fs::path& d) { fs::create_directory(d / "out.bin"); },
       refusal("out.bin", "it is not a regular file") + HALT_05,
       [](const SaveBench& b) { EXPECT_TRUE(fs::is_empty(b.dir / "out.bin")); }},
      {"a loop of links", "out.bin",
       [](const fs::path& d) {
         // Each link points to the other, so following them never ends and the system reports
         // ELOOP, whose text the message carries. The check uses is_symlink, which does not follow
         // the link.
         fs::create_symlink("back.bin", d / "out.bin");
         fs::create_symlink("out.bin", d / "back.bin");
       },
       refusal("out.bin", "cannot follow its symbolic links (Too many levels of symbolic links)") +
           HALT_05,
       [](const SaveBench& b) { EXPECT_TRUE(fs::is_symlink(b.dir / "out.bin")); }},
      {"a missing folder", "no-such-folder/out.bin", [](const fs::path&) {},
       refusal("no-such-folder/out.bin",
               "cannot create a file in its folder (No such file or directory)") +
           HALT_05,
       [](const SaveBench& b) { EXPECT_FALSE(fs::exists(b.dir / "no-such-folder")); }},
  };
  for (const TargetCase& c : cases) save_and_check(c);
}

// Only root can make a link that another user owns. In a sticky folder that anyone may write,
// the save follows only its own links and the folder owner's, as the kernel would.
TEST(SaveTarget, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  // Must differ from root, who here is both the saver and the owner of the folder; a link owned by
  // either would be followed.
  constexpr uid_t OTHER_USER = 65534;
  const auto shared_folder = [](const fs::path& d) {
    fs::create_directory(d / "tmp");
    // create_directory neither sets the sticky bit nor escapes the umask, so the full mode is set
    // here. The link made below leads out of the shared folder, to real.bin in the bench folder.
    chmod((d / "tmp").c_str(), 01777);
    write_file(d / "real.bin", "old");
    fs::create_symlink("../real.bin", d / "tmp" / "out.bin");
  };
  save_and_check(
      {"another user's link", "tmp/out.bin",
       [&](const fs::path& d) {
         shared_folder(d);
         // lchown changes the link itself, where chown would follow it and give away real.bin. A
         // failed ASSERT leaves only this lambda, and the save still runs.
         ASSERT_EQ(lchown((d / "tmp" / "out.bin").c_str(), OTHER_USER, OTHER_USER), 0);
       },
       refusal("tmp/out.bin", "cannot follow its symbolic links (Permission denied)") + HALT_05,
       [](const SaveBench& b) {
         EXPECT_EQ(read_text(b.dir / "real.bin"), "old");
         EXPECT_TRUE(fs::is_symlink(b.dir / "tmp" / "out.bin"));
       }});
  const std::string saved = "Writing EEPROM data to file \"tmp/out.bin\".....Ok (88 bytes)\n";
  // The counterpart of the case above: same folder and same link, only without the change of
  // owner, so the refusal there can come from nothing but the link's owner.
  save_and_check(
      {"the saver's own link", "tmp/out.bin", shared_folder, saved, [](const SaveBench& b) {
         EXPECT_EQ(read_bytes(b.dir / "real.bin"), b.expected);
         EXPECT_TRUE(fs::is_symlink(b.dir / "tmp" / "out.bin"));
       }});
}

// Only root may give a file to another owner, so only root can set this case up.
TEST(SaveTarget, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the target file another owner";
  save_and_check({"a file of another owner, group and mode", "out.bin",
                  [](const fs::path& d) {
                    write_file(d / "out.bin", "old");
                    chmod((d / "out.bin").c_str(), 0604);
                    // The two ids differ from each other and from root's 0, so a save that swapped
                    // them or left the new file to root would be noticed. No account needs to
                    // exist for them.
                    EXPECT_EQ(chown((d / "out.bin").c_str(), 4321, 8765), 0);
                  },
                  SAVED_88,
                  [](const SaveBench& b) {
                    const struct stat st = status_of(b.dir / "out.bin");
                    EXPECT_EQ(st.st_mode & 07777, 0604u);
                    EXPECT_EQ(st.st_uid, 4321u);
                    EXPECT_EQ(st.st_gid, 8765u);
                    EXPECT_EQ(read_bytes(b.dir / "out.bin"), b.expected);
                  }});
}

// This chip's save announces itself before the target is refused, so a "Writing" line stands
// between the selection and the error, unlike in the 4726 cases.
TEST(SaveTarget, WholeEepromSaveRefusesASpecialFileToo) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2350});
  write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(eeprom_size_for(0x2350), 0xFF));
  mkfifo((dir / "out.bin").c_str(), 0644);
  const CallerResult r = run_caller(caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"}));
  EXPECT_EQ(r.output,
            "Selected: 2350 2c6f [b:02 s:00 f:00]\n"
            "Writing EEPROM data (516 bytes) to file \"out.bin\"...\n" +
                refusal("out.bin", "it is not a regular file") + HALT_05);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_TRUE(fs::is_fifo(dir / "out.bin"));
}

// The same run as an unprivileged user, who may not override file protection.
TEST(SaveTarget, UnprivilegedUserCannotOverrideProtection) {
  const auto nobody = nobody_account();
  if (!nobody) GTEST_SKIP() << "the program cannot be run as the user nobody here";
  const auto [uid, gid] = *nobody;
  struct UserCase {
    const char* what;
    std::function<void(const fs::path&)> prepare;  // in a folder the user owns
    std::string target;
    std::string output;
    mode_t mode_after;  // of the target, when it exists afterwards
    uid_t owner_after;
  };
  // The init-captures make plain copies of uid and gid, since C++17 does not let a lambda capture
  // structured bindings by name. Giving a file away takes privilege, and without it the EXPECT
  // fails.
  const auto own = [uid = uid, gid = gid](const fs::path& path, mode_t mode) {
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    chmod(path.c_str(), mode);
  };
  const UserCase cases[] = {
      {"a read-only file of the user's",
       [&](const fs::path& d) {
         // The user owns the folder and could therefore rename a new file over this one. Only a
         // look at the file's own permissions leads to the refusal; the next case is the same with
         // root as owner.
         write_file(d / "out.bin", "golden");
         own(d / "out.bin", 0444);
       },
       "out.bin", refusal("out.bin", "no permission to write it") + HALT_05, 0444, uid},
      {"a file of root's the user may only read",
       [&](const fs::path& d) {
         write_file(d / "out.bin", "golden");
         chmod((d / "out.bin").c_str(), 0644);
       },
       "out.bin", refusal("out.bin", "no permission to write it") + HALT_05, 0644, 0},
      {"a private file of the user's",
       [&](const fs::path& d) {
         write_file(d / "out.bin", "old");
         own(d / "out.bin", 0600);
       },
       "out.bin", SAVED_88, 0600, uid},
      {"a file of root's anyone may write: the user cannot give it back to root",
       [&](const fs::path& d) {
         // The contents and the mode 0666 are kept, but the file ends up the user's, which is why
         // owner_after is uid and not 0.
         write_file(d / "out.bin", "old");
         chmod((d / "out.bin").c_str(), 0666);
       },
       "out.bin", SAVED_88, 0666, uid},
      {"a read-only folder",
       [&](const fs::path& d) {
         // Nothing can be created in here and the target never exists, so the two zeros closing
         // this case are not compared with anything.
         fs::create_directory(d / "locked");
         own(d / "locked", 0555);
       },
       "locked/out.bin",
       refusal("locked/out.bin", "cannot create a file in its folder (Permission denied)") +
           HALT_05,
       0, 0},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.what);
    SaveBench bench;
    // The bench folder was made by the test's own user. Without this the user could create no file
    // in it, and the cases that expect a save would be refused.
    own(bench.dir.path(), 0755);
    c.prepare(bench.dir.path());
    const auto target = bench.dir / c.target;
    const std::string before = fs::exists(target) ? read_text(target) : "";
    const CallerResult r = bench.save(c.target, nobody);
    EXPECT_EQ(r.output, SELECTED_4726 + c.output);
    const bool refused = c.output.ends_with(HALT_05);
    EXPECT_EQ(r.exit_code, refused ? 5 : 0);
    if (fs::exists(target)) {
      const struct stat st = status_of(target);
      EXPECT_EQ(st.st_mode & 07777, c.mode_after);
      EXPECT_EQ(st.st_uid, c.owner_after);
      if (refused) {
        EXPECT_EQ(read_text(target), before);
      } else {
        EXPECT_EQ(read_bytes(target), bench.expected);
      }
    } else {
      // No file afterwards is right only for a refusal; a save that reports success but leaves
      // nothing fails here.
      EXPECT_TRUE(refused);
    }
    EXPECT_TRUE(no_temporary_files(bench.dir.path()));
  }
}

}  // namespace
}  // namespace kvo::test
