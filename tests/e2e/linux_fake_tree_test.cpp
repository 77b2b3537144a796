// SPDX-License-Identifier: MIT
// The whole program on the Linux backend over fake sysfs trees, with a plain file standing in
// for /dev/mem: in-process, and as the built binary inside linux-sandbox (a private mount
// namespace with the tree over /sys/bus/pci/devices) where that tool and root rights are at
// hand. Every write reaches the chip's own files or nothing at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "capture_console.h"
#include "eeprom_images.h"
#include "forwarding_platform.h"
#include "kvo_library.h"
#include "linux_fake_sysfs.h"
#include "linux_sandbox.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

const std::string CHIP = "0000:02:00.0";  // a local-bus chip 0x4726
const std::string NIC = "0000:00:19.0";   // another device, with a BAR of its own
const std::string HOST = "0000:00:00.0";  // the host bridge, whose config the ECAM starts at
constexpr std::uint64_t CHIP_BAR_SIZE = 0x1000;
constexpr std::uint8_t PRESENT_FILL = 0x10;  // control register reads bit 28: EEPROM present
// The resource file is no EEPROM: its data-out bit, plain storage, never shows ready, so a
// read of the part stops at its first value. Where each access went is what these tests see.
const std::string NEVER_READY =
    "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n";

struct Tree {
  FakeSysfs sysfs;
  fs::path dev_mem = sysfs.root() / "dev-mem";
  fs::path work = sysfs.root() / "work";

  Tree() {
    fs::create_directories(work);
    fs::create_directories(sysfs.root() / "firmware/acpi/tables");  // no MCFG unless written
    write_bytes(dev_mem, std::vector<std::uint8_t>(0x200000, 0x5A));
    sysfs.add_function(HOST, 0x8086, 0x0D57);
    sysfs.add_function(NIC, 0x8086, 0x15B8);
    sysfs.put_dword(NIC, 0x04, 0x6);
    sysfs.put_dword(NIC, 0x10, 0xFD000000);
    sysfs.set_bars(NIC, {{0, 0xFD000000, 0x20000}}, 0x77);
    sysfs.add_function(CHIP, 0x2C6F, 0x4726);
    sysfs.put_dword(CHIP, 0x04, 0x6);  // memory decoding on
    write_bytes(work / "image.bin", pattern_bytes(88, 3));
  }
  // The chip's BAR 0 as configuration space holds it and as the kernel lists it.
  void chip_bar(std::uint64_t address, bool listed = true, std::uint64_t file_size = UINT64_MAX,
                std::uint64_t size = CHIP_BAR_SIZE, std::uint64_t flags = RESOURCE_MEM_FLAGS) {
    const bool wide = address > 0xFFFFFFFF;
    sysfs.put_dword(CHIP, 0x10, static_cast<std::uint32_t>(address) | (wide ? 0x4 : 0));
    if (wide) sysfs.put_dword(CHIP, 0x14, static_cast<std::uint32_t>(address >> 32));
    if (listed) sysfs.set_bars(CHIP, {{0, address, size, flags, file_size}}, PRESENT_FILL);
  }
  // A BAR 2 of the NIC beside its BAR 0, where the chip's registers must never reach.
  void nic_bar_2(std::uint64_t address, std::uint64_t size = 0x40) {
    sysfs.put_dword(NIC, 0x18, static_cast<std::uint32_t>(address));
    sysfs.set_bars(NIC, {{0, 0xFD000000, 0x20000}, {2, address, size}}, 0x77);
  }
  // `count` functions of another vendor from bus 0x10 on, eight to a slot, each with only the
  // 64 bytes of configuration space an unprivileged reader sees.
  void other_functions(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", 0x10 + i / 256, (i / 8) % 32, i % 8);
      sysfs.add_function(name, 0x8086, static_cast<std::uint16_t>(i), 64);
    }
  }
  // Every file of the tree (the stand-in /dev/mem among them), for a byte-for-byte check.
  [[nodiscard]] std::map<fs::path, std::vector<std::uint8_t>> files() const {
    std::map<fs::path, std::vector<std::uint8_t>> all;
    for (const auto& entry : fs::recursive_directory_iterator(sysfs.root())) {
      if (entry.is_regular_file() && entry.path().parent_path() != work) {
        all[entry.path()] = read_bytes(entry.path());
      }
    }
    return all;
  }
};

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // both streams, in the order printed
  std::string standard_output;
  std::string standard_error;
  std::string trace;
};

ProgramRun run_on(const Tree& tree, std::vector<std::string> args) {
  platform::LinuxOptions options;
  options.dev_mem = tree.dev_mem;
  const fs::path trace = tree.work / "trace.txt";
  platform::set_current_platform(
      platform::make_tracing_platform(tree.sysfs.platform(options), trace.string()));
  args.insert(args.begin(), "kvoeep");
  CaptureConsole console;
  const fs::path previous = fs::current_path();
  fs::current_path(tree.work);
  ProgramRun run;
  run.exit_code = app::run_program(args, console);
  fs::current_path(previous);
  platform::reset_current_platform();
  service::reset_service();
  run.output = console.output();
  run.standard_output = console.standard_output();
  run.standard_error = console.standard_error();
  run.trace = read_text(trace);
  return run;
}

std::optional<fs::path> sandbox_tool() {
  return linux_sandbox().path;
}

// The built program on the tree inside the sandbox, as root or as nobody.
// `limits` ("ulimit -n 400; ") runs in the shell before the sandbox starts.
SandboxRun run_in_sandbox(const fs::path& tool, const Tree& tree,
                          const std::vector<std::string>& args, bool as_nobody,
                          const std::string& limits = "") {
  const fs::path trace = tree.work / "trace.txt";
  fs::remove(trace);
  std::string command = "cd '" + tree.work.string() + "' && " + limits +
                        "env -u KVOEEP_MACHINE -u OS KVOEEP_TRACE='" + trace.string() + "' '" +
                        tool.string() + "'" + (as_nobody ? " --as-nobody" : "") + " --tables '" +
                        (tree.sysfs.root() / "firmware/acpi/tables").string() + "' '" +
                        tree.sysfs.devices().string() + "' -- '" + KVOEEP_BINARY + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " </dev/null 2>&1";
  return run_sandbox_command(command, trace);
}

// Opens the tree to user nobody: the temporary folder is its owner's only.
void open_to_everyone(const Tree& tree) {
  fs::permissions(tree.sysfs.root(), fs::perms::all);
  fs::permissions(tree.work, fs::perms::all);
}

bool writes_in(const std::string& trace) {
  return trace.find("cfg W") != std::string::npos || trace.find("mem W") != std::string::npos;
}

const std::vector<std::string> LOAD = {"-l", "image.bin", "-d", "1"};
const std::vector<std::string> SAVE = {"-s", "out.bin", "-d", "1"};

TEST(LinuxFakeTree, ChipsThatCannotBeNamedAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    void (*arrange)(Tree&);
    std::string messages[3];  // what the output holds ("" for nothing more)
  } cases[] = {
      {"BAR the resource file does not list",
       [](Tree& t) { t.chip_bar(0xFE000000, false); },
       {"ERROR: BAR 0 of 02:00.0 reads 0xfe000000, but the kernel lists no memory resource for "
        "it, so its registers cannot be reached; nothing was written\n",
        ""}},
      // The kernel lists 64 bytes; the NIC's BAR 2 starts right after them.
      {"listed resource too small for the registers, another device's BAR behind it",
       [](Tree& t) {
         t.nic_bar_2(0xFE000040);
         t.chip_bar(0xFE000000, true, UINT64_MAX, 0x40);
       },
       {"ERROR: The kernel lists 0x40 bytes at 0xfe000000 for BAR 0 of 02:00.0, but its "
        "registers reach 0xfe0000eb, so they cannot be reached; nothing was written\n",
        ""}},
      {"listed resource too small for the registers, just below the MCFG window",
       [](Tree& t) {
         t.sysfs.write_mcfg({{0xE0000000, 0, 0xFF}});
         t.chip_bar(0xDFFFFFC0, true, UINT64_MAX, 0x40);
       },
       {"ERROR: The kernel lists 0x40 bytes at 0xdfffffc0 for BAR 0 of 02:00.0, but its "
        "registers reach 0xe00000ab, so they cannot be reached; nothing was written\n",
        ""}},
      {"listing that ends inside the control register (at 0xfe00006e)",
       [](Tree& t) {
         t.nic_bar_2(0xFE00006F, 0x1);
         t.chip_bar(0xFE000000, true, UINT64_MAX, 0x6F);
       },
       {"ERROR: The kernel lists 0x6f bytes at 0xfe000000 for BAR 0 of 02:00.0", ""}},
      {"listing of 0x6e bytes: half the control register",
       [](Tree& t) { t.chip_bar(0xFE000000, true, UINT64_MAX, 0x6E); },
       {"ERROR: The kernel lists 0x6e bytes at 0xfe000000 for BAR 0 of 02:00.0", ""}},
      {"BAR register points at another device's resource",
       [](Tree& t) {
         t.chip_bar(0xFE000000);
         t.sysfs.put_dword(CHIP, 0x10, 0xFD000000);
       },
       {"ERROR: BAR 0 of 02:00.0 reads 0xfd000000, but the kernel lists its resource at "
        "0xfe000000, so its registers cannot be reached; nothing was written\n",
        ""}},
      {"BAR register points inside its own listing, the registers into the next BAR",
       [](Tree& t) {
         t.nic_bar_2(0xFE001000);
         t.chip_bar(0xFE000000);
         t.sysfs.put_dword(CHIP, 0x10, 0xFE000FC0);
       },
       {"ERROR: BAR 0 of 02:00.0 reads 0xfe000fc0, but the kernel lists its resource at "
        "0xfe000000",
        ""}},
      {"64-bit BAR whose upper half disagrees with the listing",
       [](Tree& t) {
         t.chip_bar(0x1FE000000);
         t.sysfs.put_dword(CHIP, 0x14, 0x2);
       },
       {"ERROR: BAR 0 of 02:00.0 reads 0x2fe000000, but the kernel lists its resource at "
        "0x1fe000000",
        ""}},
      {"resource flagged DISABLED",
       [](Tree& t) {
         t.chip_bar(0xFE000000, true, UINT64_MAX, CHIP_BAR_SIZE, RESOURCE_MEM_FLAGS | 0x10000000);
       },
       {"but the kernel lists no memory resource for it", ""}},
      {"UNSET resource with a non-zero start",
       [](Tree& t) {
         t.chip_bar(0xFE000000, true, UINT64_MAX, CHIP_BAR_SIZE, RESOURCE_MEM_FLAGS | 0x20000000);
       },
       {"but the kernel lists no memory resource for it", ""}},
      {"BAR the resource file does not list, in firmware memory",
       [](Tree& t) { t.chip_bar(0xE0000, false); },
       {"ERROR: BAR 0 of 02:00.0 reads 0xe0000, but the kernel lists no memory resource", ""}},
      {"BAR the resource file does not list, in the MCFG window",
       [](Tree& t) {
         t.chip_bar(0xE0000000, false);
         t.sysfs.write_mcfg({{0xE0000000, 0, 0xFF}});
       },
       {"ERROR: BAR 0 of 02:00.0 reads 0xe0000000, but the kernel lists no memory resource", ""}},
      {"I/O BAR",
       [](Tree& t) {
         t.sysfs.put_dword(CHIP, 0x10, 0xE001);
         t.sysfs.set_bars(CHIP, {{0, 0xE000, 0x100, RESOURCE_IO_FLAGS}});
       },
       {"ERROR: BAR 0 of 02:00.0 is an I/O BAR, so its registers cannot be reached; nothing was "
        "written\n",
        ""}},
      {"BAR 0 that reads all ones",
       [](Tree& t) {
         t.chip_bar(0xFE000000);
         t.sysfs.put_dword(CHIP, 0x10, 0xFFFFFFFF);
       },
       {"ERROR: BAR 0 of 02:00.0 cannot be read, so its registers cannot be reached; nothing was "
        "written\n",
        ""}},
      {"BAR 0 whose read fails (config cut short after the header's first dwords)",
       [](Tree& t) {
         t.chip_bar(0xFE000000);
         fs::resize_file(t.sysfs.devices() / CHIP / "config", 0x10);
       },
       {"ERROR: BAR 0 of 02:00.0 cannot be read, so its registers cannot be reached; nothing was "
        "written\n",
        ""}},
      {"MCFG window over the BAR",
       [](Tree& t) {
         t.chip_bar(0xE0000000);
         t.sysfs.write_mcfg({{0xE0000000, 0, 0xFF}});
       },
       {"WARNING: 02:00.0 BAR 0 (0000:02:00.0 resource0) and the ECAM window (ecam "
        "0000:00:00.0) claim the same physical addresses",
        "ERROR: The registers of 02:00.0 cannot be reached ("}},
      {"resources that overlap",
       [](Tree& t) {
         t.chip_bar(0xFD000000);
         t.sysfs.put_dword(CHIP, 0x10, 0xFD000000);
       },
       {"00:19.0 BAR 0 (0000:00:19.0 resource0)", "02:00.0 BAR 0 (0000:02:00.0 resource0)",
        "claim the same physical addresses: neither is reached there"}},
      {"resource file shorter than the BAR",
       [](Tree& t) { t.chip_bar(0xFE000000, true, 0x100); },
       {"resource0 holds 256 of the 4096 bytes of 02:00.0 BAR 0", ""}},
      {"empty resource file",
       [](Tree& t) { t.chip_bar(0xFE000000, true, 0); },
       {"ERROR: The registers of 02:00.0 cannot be reached (", ""}},
      {"memory decoding off",
       [](Tree& t) {
         t.chip_bar(0xFE000000);
         t.sysfs.put_dword(CHIP, 0x04, 0x0);
       },
       {"ERROR: Memory decoding is off on 02:00.0 (command register bit 1 is clear), so its "
        "registers cannot be reached; enable it with: setpci -s 02:00.0 COMMAND=0x02:0x02\n",
        ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    c.arrange(tree);
    const auto before = tree.files();
    for (const auto& args : {LOAD, SAVE}) {
      const ProgramRun r = run_on(tree, args);
      EXPECT_EQ(r.exit_code, 4) << r.output;
      for (const std::string& message : c.messages) {
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
      }
      EXPECT_NE(r.output.find("  -- KvoEep halted (error 04) --\n"), std::string::npos);
      EXPECT_FALSE(writes_in(r.trace)) << r.trace;
      EXPECT_FALSE(fs::exists(tree.work / "out.bin"));
    }
    // A capture leaves the chip out rather than reading or writing anything past its window:
    // its EEPROM is not reached, or, where its BAR cannot carry the model, the chip is a plain
    // function of the capture.
    const ProgramRun capture = run_on(tree, {"--capture", "capture"});
    const bool unreached = capture.output.find(
                               "EEPROM of 02:00.0 [4726]..........cannot be "
                               "reached, not captured\n") != std::string::npos;
    const bool plain =
        read_text(tree.work / "capture/machine.toml")
            .find("# KVO chip 4726 captured as a plain function: ") != std::string::npos;
    EXPECT_TRUE(unreached || plain) << capture.output;
    EXPECT_FALSE(writes_in(capture.trace)) << capture.trace;
    fs::remove_all(tree.work / "capture");
    // Nor does the listing read another device's registers for the chip's revision.
    const ProgramRun list = run_on(tree, {"--list"});
    EXPECT_EQ(list.trace.find("mem R"), std::string::npos) << list.trace;
    if (const auto tool = sandbox_tool()) {
      for (const auto& args : {LOAD, SAVE}) {
        const SandboxRun r = run_in_sandbox(*tool, tree, args, false);
        EXPECT_EQ(r.exit_code, 4) << r.output;
        for (const std::string& message : c.messages) {
          EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        }
        EXPECT_EQ(r.blocks_written, 0) << r.output;
        EXPECT_FALSE(writes_in(r.trace)) << r.trace;
        EXPECT_FALSE(fs::exists(tree.work / "out.bin"));
        std::printf("linux-sandbox, %s, %s: %ld blocks written into the stand-in /dev/mem\n",
                    c.what, args[0].c_str(), r.blocks_written);
      }
    }
    EXPECT_TRUE(tree.files() == before);  // every file, /dev/mem too, byte for byte
  }
}

TEST(LinuxFakeTree, SixtyFourBitBarAboveFourGibIsServedFromItsResourceFile) {
  Tree tree;
  tree.chip_bar(0x1FE000000);
  const auto before = tree.files();
  const ProgramRun r = run_on(tree, SAVE);
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_NE(r.output.find(NEVER_READY), std::string::npos) << r.output;
  EXPECT_NE(r.trace.find("mem R4 0x00000001fe00006c -> 0x10101010 [0000:02:00.0 resource0]"),
            std::string::npos);
  EXPECT_NE(r.trace.find("mem W4 0x00000001fe00006c <- "), std::string::npos);
  EXPECT_EQ(r.trace.find("/dev/mem"), std::string::npos);
  EXPECT_EQ(r.trace.find("0x00000000fe00006c"), std::string::npos);  // never the low half alone
  std::istringstream lines(r.trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("mem W", 0) == 0) {
      EXPECT_NE(line.find(" [0000:02:00.0 resource0]"), std::string::npos) << line;
    }
    EXPECT_NE(line.rfind("cfg W", 0), 0u) << line;
  }
  auto after = tree.files();
  const fs::path resource = tree.sysfs.devices() / CHIP / "resource0";
  after[resource] = before.at(resource);  // the chip's own registers may move
  EXPECT_TRUE(after == before);           // nothing else does

  if (const auto tool = sandbox_tool()) {
    fs::remove(tree.work / "out.bin");
    const SandboxRun s = run_in_sandbox(*tool, tree, SAVE, false);
    EXPECT_EQ(s.exit_code, 5) << s.output;
    EXPECT_NE(s.output.find(NEVER_READY), std::string::npos) << s.output;
    EXPECT_EQ(s.blocks_written, 0) << s.output;
    EXPECT_NE(s.trace.find("mem W4 0x00000001fe00006c <- "), std::string::npos) << s.trace;
    EXPECT_EQ(s.trace.find("[/dev/mem]"), std::string::npos);
    std::printf(
        "linux-sandbox, 64-bit BAR above 4 GiB, -s: %ld blocks written into the "
        "stand-in /dev/mem\n",
        s.blocks_written);
  }
}

// A listed resource that holds the chip's registers serves the transfer; a register past its
// end is a failed access, never one of the NIC's BAR right behind it.
TEST(LinuxFakeTree, RegistersPastTheListedResourceAreFailedAccesses) {
  Tree tree;
  tree.nic_bar_2(0xFE000100, 0x100);
  tree.chip_bar(0xFE000000, true, UINT64_MAX, 0x100);
  const fs::path nic = tree.sysfs.devices() / NIC / "resource2";
  const auto before = read_bytes(nic);
  const ProgramRun save = run_on(tree, SAVE);
  EXPECT_EQ(save.exit_code, 5) << save.output;
  EXPECT_NE(save.output.find(NEVER_READY), std::string::npos) << save.output;
  EXPECT_EQ(save.trace.find("resource2"), std::string::npos);

  platform::LinuxOptions options;
  options.dev_mem = tree.dev_mem;
  platform::set_current_platform(tree.sysfs.platform(options));
  DeviceLocator at = wildcard_locator();
  at.bus = 2, at.slot = 0, at.function = 0;
  ASSERT_EQ(find_device(&at, 0), STATUS_SUCCESS);
  DeviceHandle handle{};
  ASSERT_EQ(open_device(&at, &handle), STATUS_SUCCESS);
  StatusCode status = STATUS_SUCCESS;
  EXPECT_EQ(read_mapped_register(&handle, 0xFC, &status), 0x10101010u);
  EXPECT_EQ(status, STATUS_SUCCESS);
  for (const std::uint32_t offset : {0x100u, 0x1FCu}) {
    EXPECT_EQ(read_mapped_register(&handle, offset, &status), 0xFFFFFFFFu);  // nothing read
    EXPECT_EQ(status, STATUS_MAP_FAILED);
    EXPECT_EQ(write_mapped_register(&handle, offset, 0x12345678), STATUS_MAP_FAILED);
  }
  (void)close_device(&handle);
  platform::reset_current_platform();
  service::reset_service();
  EXPECT_EQ(read_bytes(nic), before);
}

// Two switches on adjacent buses: the upstream port at 01:00.0 forwards to bus 5, so the one
// at 02:00.0 is another switch, and its EEPROM is reached through its own BAR only.
TEST(LinuxFakeTree, ASwitchOnTheNextBusIsNotPartOfTheGroupAboveIt) {
  Tree tree;
  const std::string upper = "0000:01:00.0", lower = "0000:02:00.0";
  const struct {
    const std::string& name;
    std::uint16_t device;
    std::uint32_t buses;  // dword 0x18: primary, secondary, subordinate
    std::uint64_t bar;
  } switches[] = {{upper, 0x2620, 0x00050501, 0xFB000000}, {lower, 0x2614, 0x00030302, 0xFC000000}};
  fs::remove_all(tree.sysfs.devices() / CHIP);  // the lower switch takes its place
  for (const auto& sw : switches) {
    tree.sysfs.add_function(sw.name, 0x2C6F, sw.device);
    tree.sysfs.put_dword(sw.name, 0x04, 0x6);
    tree.sysfs.put_dword(sw.name, 0x0C, 0x00010000);  // a bridge header
    tree.sysfs.put_dword(sw.name, 0x10, static_cast<std::uint32_t>(sw.bar));
    tree.sysfs.put_dword(sw.name, 0x18, sw.buses);
    tree.sysfs.set_bars(sw.name, {{0, sw.bar, 0x40000}}, 0x01);  // EEPROM present, not busy
  }
  const auto before = tree.files();
  const ProgramRun r = run_on(tree, {"-s", "out.bin", "--device", "02:00.0"});
  EXPECT_NE(r.output.find("Selected: 2614 2c6f [b:02 s:00 f:00]"), std::string::npos) << r.output;
  std::size_t accesses = 0;
  std::istringstream lines(r.trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("mem ", 0) != 0) continue;
    ++accesses;
    EXPECT_NE(line.find(" [0000:02:00.0 resource0]"), std::string::npos) << line;
  }
  EXPECT_GT(accesses, 0u);
  auto after = tree.files();
  const fs::path own = tree.sysfs.devices() / lower / "resource0";
  after[own] = before.at(own);
  EXPECT_TRUE(after == before);
  if (const auto tool = sandbox_tool()) {
    const SandboxRun s =
        run_in_sandbox(*tool, tree, {"-s", "out.bin", "--device", "02:00.0"}, false);
    EXPECT_EQ(s.blocks_written, 0) << s.output;
    EXPECT_NE(s.trace.find(" [0000:02:00.0 resource0]"), std::string::npos) << s.output;
    EXPECT_EQ(s.trace.find(" [0000:01:00.0 resource0]"), std::string::npos);
    after = tree.files();
    after[own] = before.at(own);
    EXPECT_TRUE(after == before);
    std::printf(
        "linux-sandbox, two switches on adjacent buses, -s: %ld blocks written into the "
        "stand-in /dev/mem\n",
        s.blocks_written);
  }
}

// A configuration file shorter than the registers the EEPROM path uses: the transfer fails
// before writing, and no write ever makes the file grow.
TEST(LinuxFakeTree, AConfigurationSpaceCutShortFailsTheTransferAndNeverGrows) {
  for (const std::size_t size : {std::size_t{64}, std::size_t{0x88}}) {
    SCOPED_TRACE(size);
    Tree tree;
    fs::remove_all(tree.sysfs.devices() / CHIP);
    tree.sysfs.add_function(CHIP, 0x2C6F, 0x2350, size);
    const auto before = tree.files();
    for (const auto& args : {LOAD, SAVE}) {
      const ProgramRun r = run_on(tree, args);
      EXPECT_EQ(r.exit_code, 5) << r.output;
      EXPECT_NE(r.output.find("ERROR: The configuration space of 02:00.0 cannot be read at 0x88, "
                              "where its EEPROM is reached (it ends before); nothing was "
                              "written\n  -- KvoEep halted (error 05) --\n"),
                std::string::npos)
          << r.output;
      EXPECT_FALSE(writes_in(r.trace)) << r.trace;
      EXPECT_FALSE(fs::exists(tree.work / "out.bin"));
      if (const auto tool = sandbox_tool()) {
        const SandboxRun s = run_in_sandbox(*tool, tree, args, false);
        EXPECT_EQ(s.exit_code, 5) << s.output;
        EXPECT_NE(s.output.find("ERROR: The configuration space of 02:00.0 cannot be read at 0x88"),
                  std::string::npos)
            << s.output;
        EXPECT_EQ(s.blocks_written, 0) << s.output;
        EXPECT_FALSE(writes_in(s.trace)) << s.trace;
      }
    }
    EXPECT_TRUE(tree.files() == before);
  }
  // Below the registers a write still reaches the file; past its end none is made.
  Tree tree;
  auto machine = tree.sysfs.platform();
  EXPECT_EQ(machine->bios_write_config_dword(0, 0x19 << 3, 0x3C, 0x0000010B), 0);
  tree.sysfs.add_function("0000:05:00.0", 0x8086, 0x1000, 0x40);
  auto fresh = tree.sysfs.platform();
  EXPECT_NE(fresh->bios_write_config_dword(5, 0, 0x84, 0xFFFFFFFF), 0);
  EXPECT_EQ(fs::file_size(tree.sysfs.devices() / "0000:05:00.0" / "config"), 0x40u);
  const auto warnings = fresh->warnings();
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "WARNING: The configuration space of 05:00.0 ends at 0x40: nothing is "
                      "written past it"),
            warnings.end());
}

// An MCFG file that is not a small regular file is said and not used; the run goes on.
TEST(LinuxFakeTree, AnMcfgFileThatIsNotASmallRegularFileIsNotRead) {
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& mcfg);
    const char* reason;
  } cases[] = {
      {"FIFO", [](const fs::path& m) { ASSERT_EQ(mkfifo(m.c_str(), 0644), 0); },
       "not a regular file"},
      {"folder", [](const fs::path& m) { fs::create_directory(m); }, "not a regular file"},
      {"link to /dev/zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); },
       "not a regular file"},
      {"600 MB sparse file",
       [](const fs::path& m) {
         write_file(m, "MCFG");
         fs::resize_file(m, 600u << 20);
       },
       "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.chip_bar(0xFE000000);
    const fs::path mcfg = tree.sysfs.root() / "firmware/acpi/tables/MCFG";
    c.arrange(mcfg);
    const std::string warning = "WARNING: The ACPI table file " + mcfg.string() +
                                " cannot be used (" + c.reason +
                                "): the extended configuration space is not reached through it\n";
    for (const auto& args : {std::vector<std::string>{"--list"}, SAVE}) {
      const ProgramRun r = run_on(tree, args);
      EXPECT_EQ(r.exit_code, args == SAVE ? 5 : 0) << r.output;  // a save meets NEVER_READY
      EXPECT_NE(r.output.find(warning), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(warning), r.output.rfind(warning)) << r.output;  // once
    }
    if (const auto tool = sandbox_tool()) {  // the table as the kernel's own path shows it
      const SandboxRun s = run_in_sandbox(*tool, tree, {"--list"}, false);
      EXPECT_EQ(s.exit_code, 0) << s.output;
      EXPECT_NE(s.output.find("WARNING: The ACPI table file /sys/firmware/acpi/tables/MCFG cannot "
                              "be used (" +
                              std::string(c.reason) + ")"),
                std::string::npos)
          << s.output;
      EXPECT_EQ(s.blocks_written, 0) << s.output;
    }
  }
}

// Extended configuration reads go to the segment-0 window that holds the function's bus, its
// base used whole: never the low half of the first entry, where the NIC's BAR lies.
TEST(LinuxFakeTree, ExtendedConfigurationReadsGoToTheWindowThatHoldsTheBus) {
  struct Case {
    std::vector<FakeSysfs::Window> windows;
    bool reached;
  } cases[] = {
      {{{0xFD000000, 0, 0xFF, 1}, {0x1E0000000, 0, 0xFF, 0}}, true},  // segment 1 listed first
      {{{0x1FD000000, 0, 0xFF, 0}}, true},                            // above 4 GiB
      {{{0xE0000000, 0, 0, 0}, {0xFD000000, 2, 2, 1}}, false},        // one bus; bus 2 elsewhere
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.chip_bar(0xFE000000);
    tree.sysfs.put_dword(CHIP, 0x100, 0xCAFEF00D);
    tree.sysfs.write_mcfg(c.windows);
    const auto before = tree.files();
    const fs::path trace = tree.work / "trace.txt";
    platform::set_current_platform(
        platform::make_tracing_platform(tree.sysfs.platform(), trace.string()));
    DeviceLocator at = wildcard_locator();
    at.bus = 2, at.slot = 0, at.function = 0;
    DeviceHandle handle{};
    ASSERT_EQ(open_device(&at, &handle), STATUS_SUCCESS);
    StatusCode status = STATUS_FAILED;
    const std::uint32_t value = read_config(&handle, 0x100, &status);
    EXPECT_EQ(status, c.reached ? STATUS_SUCCESS : STATUS_UNSUPPORTED);
    EXPECT_EQ(value, c.reached ? 0xCAFEF00D : 0xFFFFFFFF);
    (void)close_device(&handle);
    platform::reset_current_platform();
    service::reset_service();
    const std::string text = read_text(trace);
    EXPECT_EQ(text.find("[0000:00:19.0 resource0]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ecam 0000:02:00.0]") != std::string::npos, c.reached) << text;
    EXPECT_TRUE(tree.files() == before);
  }
}

// Two MCFG allocations whose windows overlap (bus 1 of the window at 0xDFF00000 is bus 0 of
// the one at 0xE0000000): both are refused, said once, and an extended write meant for
// 01:00.0 reaches no function's config file.
TEST(LinuxFakeTree, OverlappingMcfgAllocationsReachNoFunction) {
  Tree tree;
  const std::string bridge = "0000:01:00.0";
  tree.sysfs.add_function(bridge, 0x8086, 0x7110);
  tree.sysfs.write_mcfg({{0xE0000000, 0, 0}, {0xDFF00000, 1, 1}});
  const auto before = tree.files();
  auto machine = tree.sysfs.platform();
  const std::vector<std::string> warnings = machine->warnings();
  const std::string expected =
      "WARNING: The MCFG allocations buses 00-00 based at 0xe0000000, buses 01-01 based at "
      "0xdff00000 overlap each other: extended configuration access is off for the buses they "
      "cover";
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), expected), 1)
      << ::testing::PrintToString(warnings);
  platform::set_current_platform(std::move(machine));
  for (std::uint8_t bus : {0, 1}) {
    EXPECT_EQ(write_config_by_location(bus, 0, 0, 0x100, 0xCAFEF00D), STATUS_UNSUPPORTED);
    StatusCode status = STATUS_SUCCESS;
    EXPECT_EQ(read_config_by_location(bus, 0, 0, 0x100, &status), 0xFFFFFFFFu);
    EXPECT_EQ(status, STATUS_UNSUPPORTED);
  }
  platform::reset_current_platform();
  service::reset_service();
  EXPECT_TRUE(tree.files() == before);
}

// Runs `change` once, after the selection and before the transfer's first write.
class ChangeBeforeTheTransfer final : public platform::ForwardingPlatform {
 public:
  ChangeBeforeTheTransfer(std::unique_ptr<platform::Platform> inner, std::function<void()> change)
      : ForwardingPlatform(std::move(inner)), change_(std::move(change)) {}
  std::vector<std::string> function_warnings(std::uint8_t bus, std::uint8_t devfn) override {
    if (change_) std::exchange(change_, nullptr)();
    return ForwardingPlatform::function_warnings(bus, devfn);
  }

 private:
  std::function<void()> change_;
};

// The chip's identity is read again right before the first write, whatever the scan and the
// selection read through its BAR: a changed or vanished device takes no write.
TEST(LinuxFakeTree, TheIdentityIsCheckedRightBeforeTheFirstWrite) {
  struct Case {
    const char* what;
    void (*change)(Tree&);
    const char* now;
  } cases[] = {
      {"ids changed in place", [](Tree& t) { t.sysfs.put_dword(CHIP, 0x00, 0x47252C6F); },
       "now 2c6f:4725"},
      {"folder deleted", [](Tree& t) { fs::remove_all(t.sysfs.devices() / CHIP); }, "now gone"},
      {"another folder in its place",
       [](Tree& t) {
         fs::rename(t.sysfs.devices() / CHIP, t.sysfs.root() / "moved");
         t.sysfs.add_function(CHIP, 0x2C6F, 0x4726);
       },
       "now another device's folder, 2c6f:4726"},
  };
  for (const Case& c : cases) {
    for (const auto& args : {LOAD, SAVE}) {
      SCOPED_TRACE(std::string(c.what) + " " + args[0]);
      Tree tree;
      tree.chip_bar(0xFE000000);
      const fs::path resource = tree.sysfs.devices() / CHIP / "resource0";
      const auto registers = read_bytes(resource);
      platform::LinuxOptions options;
      options.dev_mem = tree.dev_mem;
      platform::set_current_platform(std::make_unique<ChangeBeforeTheTransfer>(
          tree.sysfs.platform(options), [&] { c.change(tree); }));
      CaptureConsole console;
      const fs::path previous = fs::current_path();
      fs::current_path(tree.work);
      const int code = app::run_program(
          std::vector<std::string>{"kvoeep", args[0], args[1], "-d", "1"}, console);
      fs::current_path(previous);
      platform::reset_current_platform();
      service::reset_service();
      EXPECT_EQ(code, 4) << console.output();
      EXPECT_NE(console.output().find("ERROR: 02:00.0 is no longer the device the scan found "
                                      "(2c6f:4726, " +
                                      std::string(c.now) + "): nothing is written to it\n"),
                std::string::npos)
          << console.output();
      const fs::path moved = tree.sysfs.root() / "moved" / "resource0";
      if (fs::exists(moved)) {
        EXPECT_EQ(read_bytes(moved), registers);  // the scanned chip's registers
      }
      if (fs::exists(resource)) {  // what sits under the chip's name now
        EXPECT_EQ(read_bytes(resource),
                  fs::exists(moved) ? std::vector<std::uint8_t>{} : registers);
      }
    }
  }
}

// What the run says is true of the tree: an alias folder is one function, any driver link is
// a bound driver, names are shown without their control characters.
TEST(LinuxFakeTree, MessagesSayWhatIsTrueOfTheTree) {
  struct Case {
    const char* what;
    void (*arrange)(Tree&);
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"a folder that is a link to the chip's",
       [](Tree& t) { fs::create_directory_symlink(CHIP, t.sysfs.devices() / "0000:05:00.0"); },
       {"--list"},
       "WARNING: 0000:05:00.0 is the same folder as 0000:02:00.0 (a link to it): the function "
       "is listed once, as 02:00.0\n"},
      {"a link, listed first, to the chip's folder",
       [](Tree& t) {
         fs::rename(t.sysfs.devices() / CHIP, t.sysfs.devices() / "real");
         fs::create_directory_symlink("real", t.sysfs.devices() / CHIP);
         fs::create_directory_symlink(CHIP, t.sysfs.devices() / "0000:01:00.0");
       },
       {"--list"},
       "WARNING: 0000:01:00.0 is the same folder as 0000:02:00.0 (a link to it): the function "
       "is listed once, as 02:00.0\n"},
      {"a driver link that ends in /",
       [](Tree& t) {
         fs::create_directories(t.sysfs.root() / "bus/pci/drivers/kvo_uio");
         fs::create_directory_symlink("../../../bus/pci/drivers/kvo_uio/",
                                      t.sysfs.devices() / CHIP / "driver");
       },
       SAVE, "WARNING: 02:00.0 is bound to the kernel driver \"kvo_uio\""},
      {"control characters in the driver's name",
       [](Tree& t) {
         fs::create_directory_symlink("../../../bus/pci/drivers/kvo\x1b[2J\r",
                                      t.sysfs.devices() / CHIP / "driver");
       },
       SAVE, "WARNING: 02:00.0 is bound to the kernel driver \"kvo\\x1B[2J\\x0D\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.chip_bar(0xFE000000);
    c.arrange(tree);
    const ProgramRun r = run_on(tree, c.args);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    if (c.args[0] == "--list") {  // the chip once
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output.find("b:02 s:00 f:00"), r.output.rfind("b:02 s:00 f:00")) << r.output;
      EXPECT_EQ(r.output.find("b:05"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("b:01"), std::string::npos) << r.output;
    }
  }
  // As another user on a tree whose files are open to all, the warning does not claim the
  // chip cannot be reached.
  if (const auto tool = sandbox_tool()) {
    Tree tree;
    tree.chip_bar(0xFE000000);
    fs::permissions(tree.sysfs.devices() / CHIP / "config", fs::perms::all);
    fs::permissions(tree.sysfs.devices() / CHIP / "resource0", fs::perms::all);
    open_to_everyone(tree);
    const SandboxRun s = run_in_sandbox(*tool, tree, SAVE, true);
    EXPECT_NE(s.output.find("WARNING: Not running as root: chips are reached only as far as this "
                            "user may read and write the files under /sys/bus/pci/devices\n"),
              std::string::npos)
        << s.output;
    EXPECT_EQ(s.output.find("cannot be reached"), std::string::npos) << s.output;
    EXPECT_EQ(s.blocks_written, 0) << s.output;
  }
}

// A resource the kernel lists at an address its size does not align: the capture keeps it as
// a comment, reads nothing through it, and its machine file loads.
TEST(LinuxFakeTree, AMisalignedResourceIsCapturedAsACommentOnly) {
  Tree tree;
  fs::remove_all(tree.sysfs.devices() / CHIP);  // no EEPROM to image: the functions only
  tree.sysfs.put_dword(NIC, 0x10, 0xFD000100);
  tree.sysfs.set_bars(NIC, {{0, 0xFD000100, 0x200}}, 0x77);
  const auto before = tree.files();
  const ProgramRun r = run_on(tree, {"--capture", "capture"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string text = read_text(tree.work / "capture/machine.toml");
  const auto nic = text.find("location = \"00:19.0\"");
  ASSERT_NE(nic, std::string::npos) << text;
  const std::string table = text.substr(nic, text.find("[[device]]", nic) - nic);
  EXPECT_NE(table.find("does not fit the bench"), std::string::npos) << table;
  for (std::istringstream lines(table); !lines.eof();) {
    std::string line;
    std::getline(lines, line);
    if (line.find("0xFD000100") != std::string::npos) {
      EXPECT_NE(line.find('#'), std::string::npos) << line;  // only in a comment
    }
  }
  EXPECT_EQ(r.trace.find("[0000:00:19.0 resource0]"), std::string::npos);
  const RunResult replay =
      run_kvoeep({"--list"}, "",
                 {{"KVOEEP_MACHINE", (tree.work / "capture/machine.toml").string()}}, tree.work);
  EXPECT_EQ(replay.exit_code, 0) << replay.output;
  fs::remove_all(tree.work / "capture");
  EXPECT_TRUE(tree.files() == before);
}

// Far more ordinary functions than thirty ahead of the chip, as on a server's bus 0: the
// chip is listed and selected all the same.
TEST(LinuxFakeTree, TheChipIsFoundBehindAnyNumberOfFunctions) {
  Tree tree;
  tree.chip_bar(0xFE000000);
  for (unsigned i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "0000:00:%02x.%x", 1 + i / 8, i % 8);
    tree.sysfs.add_function(name, 0x8086, static_cast<std::uint16_t>(0x1000 + i));
    if (i % 8 == 0) tree.sysfs.put_dword(name, 0x0C, 0x00800000);  // multi-function
  }
  const ProgramRun list = run_on(tree, {"--list"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_NE(list.output.find("1\t02:00.0\t4726\t2c6f\t"), std::string::npos) << list.output;
  for (const auto& args :
       {std::vector<std::string>{"-s", "out.bin", "--device", "02:00.0"}, SAVE}) {
    const ProgramRun r = run_on(tree, args);
    EXPECT_NE(r.output.find("Selected: 4726 2c6f [b:02 s:00 f:00]\n"), std::string::npos)
        << r.output;
  }
}

TEST(LinuxFakeTree, RunningOutOfDescriptorsIsOneErrorNotASilentHalt) {
  Tree tree;
  tree.chip_bar(0xFE000000);
  tree.other_functions(150);
  // In a child whose hard limit is 200 descriptors: half of them are kept free for the
  // config files (which then give way to each other) and the program's own, so about fifty
  // functions cannot be held.
  const fs::path result = tree.work / "result.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{200, 200};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    const ProgramRun r = run_on(tree, {"--list"});
    std::ofstream(result) << r.exit_code << "\n" << r.output;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = read_text(result);
  EXPECT_EQ(text.rfind("4\n", 0), 0u) << text;  // what was found is listed, and is not all
  EXPECT_NE(text.find("1\t02:00.0\t4726\t2c6f"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Device list incomplete: 53 PCI functions are left out (see above), "
                      "so the device numbers may have shifted\n"),
            std::string::npos)
      << text;
  const std::regex error(
      "ERROR: Out of file descriptors \\(100 functions held\\): 53 functions, "
      "[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7] the first, cannot be reached and are left out of the "
      "device list, so the device numbers after them shift; raise the limit \\(ulimit -n\\)\n");
  EXPECT_TRUE(std::regex_search(text, error)) << text;
  EXPECT_EQ(text.find("ERROR: Out of file descriptors"),
            text.rfind("ERROR: Out of file descriptors"));      // once, for all of them
  EXPECT_EQ(text.find("WARNING:"), std::string::npos) << text;  // no line per function
}

// 6000 functions under a low descriptor limit, as the built program in the sandbox: the
// list shows what it reached and fails; a device number is refused, an address still selects.
TEST(LinuxFakeTree, SixThousandFunctionsUnderALowDescriptorLimit) {
  const auto tool = sandbox_tool();
  if (!tool) GTEST_SKIP() << linux_sandbox().why_not;
  Tree tree;
  tree.chip_bar(0xFE000000);
  tree.other_functions(6000);
  const auto before = tree.files();
  const std::string limit = "ulimit -n 400; ";
  const SandboxRun list = run_in_sandbox(*tool, tree, {"--list"}, false, limit);
  EXPECT_EQ(list.exit_code, 4) << list.output.substr(0, 2000);
  EXPECT_NE(list.output.find("1\t02:00.0\t4726\t2c6f"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      list.output, std::regex("ERROR: Out of file descriptors \\([0-9]+ functions "
                              "held\\): [0-9]+ functions, 10:[0-9a-f]{2}\\.[0-7] the first")))
      << list.output.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(
      list.output, std::regex("ERROR: Device list incomplete: [0-9]+ PCI functions are left out "
                              "\\(see above\\), so the device numbers may have shifted\n")))
      << list.output.substr(0, 2000);

  const SandboxRun counted = run_in_sandbox(*tool, tree, SAVE, false, limit);
  EXPECT_EQ(counted.exit_code, 4);
  EXPECT_NE(counted.output.find("so device 1 may not be the one meant; select it with --device"),
            std::string::npos)
      << counted.output.substr(0, 2000);
  EXPECT_FALSE(writes_in(counted.trace));
  EXPECT_FALSE(fs::exists(tree.work / "out.bin"));
  EXPECT_TRUE(tree.files() == before);

  const SandboxRun at =
      run_in_sandbox(*tool, tree, {"-s", "out.bin", "--device", "02:00.0"}, false, limit);
  EXPECT_NE(at.output.find("Selected: 4726 2c6f [b:02 s:00 f:00]\n"), std::string::npos)
      << at.output.substr(0, 2000);
}

// Folders the kernel would never name: each is left out and said, the list fails; two
// folders for one address leave that function out and refuse it by address too; a second
// name for the chip's own folder is only an alias. Nothing is written into any folder.
TEST(LinuxFakeTree, FoldersTheKernelWouldNeverNameAreLeftOutAndSaid) {
  struct Case {
    const char* what;
    void (*arrange)(Tree&);
    int list_exit;
    std::string warning;
    const char* refused_at;  // an address --device refuses, or nullptr
    std::string refusal;
  } cases[] = {
      {"an upper-case name beside the chip",
       [](Tree& t) { t.sysfs.add_function("0000:0A:00.0", 0x2C6F, 0x4726); }, 4,
       "not named as the kernel names PCI functions (dddd:bb:ss.f, lower-case hex) is left out "
       "of the device list: 0000:0A:00.0\n",
       "0a:00.0",
       "ERROR: 0a:00.0 is left out of the device list: its folder 0000:0A:00.0 is not named as "
       "the kernel names it\n"},
      {"a second folder for the chip's address",
       [](Tree& t) {
         const fs::path copy = t.sysfs.devices() / "00000:02:00.0";
         fs::copy(t.sysfs.devices() / CHIP, copy, fs::copy_options::recursive);
       },
       4,
       "WARNING: 2 folders name PCI function 02:00.0 (00000:02:00.0, 0000:02:00.0): each is left "
       "out, and the function is refused\n",
       "02:00.0",
       "ERROR: 02:00.0 is left out of the device list: 2 folders name it (00000:02:00.0, "
       "0000:02:00.0)\n"},
      {"a second name for the chip's own folder",
       [](Tree& t) {
         fs::create_directory_symlink(CHIP, t.sysfs.devices() / "0000:02:00.00");
         fs::create_directory_symlink(CHIP, t.sysfs.devices() / "0000:2:0.0");
       },
       0,
       "WARNING: 0000:2:0.0 is the same folder as 0000:02:00.0 under a name the kernel would not "
       "make: the function is listed once, as 02:00.0\n",
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.chip_bar(0xFE000000);
    c.arrange(tree);
    const auto before = tree.files();
    const ProgramRun list = run_on(tree, {"--list"});
    EXPECT_EQ(list.exit_code, c.list_exit) << list.output;
    EXPECT_NE(list.standard_error.find(c.warning), std::string::npos) << list.output;
    if (c.list_exit != 0) {
      EXPECT_NE(list.standard_error.find("ERROR: Device list incomplete: "), std::string::npos);
      const ProgramRun counted = run_on(tree, SAVE);
      EXPECT_EQ(counted.exit_code, 4) << counted.output;
      EXPECT_FALSE(writes_in(counted.trace)) << counted.trace;
    }
    if (c.refused_at != nullptr) {
      const ProgramRun at = run_on(tree, {"-l", "image.bin", "--device", c.refused_at});
      EXPECT_EQ(at.exit_code, 4) << at.output;
      EXPECT_EQ(at.output.find("Selected:"), std::string::npos) << at.output;
      EXPECT_NE(at.output.find(c.refusal), std::string::npos) << at.output;
      EXPECT_FALSE(writes_in(at.trace)) << at.trace;
    }
    EXPECT_TRUE(tree.files() == before);
    if (const auto tool = sandbox_tool()) {  // the built program, on the tree as /sys
      const SandboxRun s = run_in_sandbox(*tool, tree, {"--list"}, false);
      EXPECT_EQ(s.exit_code, c.list_exit) << s.output;
      EXPECT_EQ(s.output.find("ERROR: Device list incomplete") != std::string::npos,
                c.list_exit != 0)
          << s.output;
    }
  }
}

TEST(LinuxFakeTree, ALockedDownKernelStopsAConfigurationSpaceChipBeforeAnyWrite) {
  Tree tree;
  tree.sysfs.put_dword(CHIP, 0x00, 0x23502C6F);  // an EEPROM controller in configuration space
  tree.sysfs.write_lockdown("none [integrity] confidentiality\n");
  const auto before = tree.files();
  for (const auto& args : {LOAD, SAVE}) {
    const ProgramRun r = run_on(tree, args);
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("WARNING: The kernel is locked down (integrity)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("ERROR: The configuration space of 02:00.0 cannot be written (not "
                            "root, or a locked-down kernel), so its EEPROM cannot be reached; "
                            "nothing was written\n  -- KvoEep halted (error 04) --\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(writes_in(r.trace)) << r.trace;
  }
  EXPECT_TRUE(tree.files() == before);
}

TEST(LinuxFakeTree, AsAnotherUserTheChipIsRefusedNotReadAsAllOnes) {
  const auto tool = sandbox_tool();
  if (!tool) GTEST_SKIP() << linux_sandbox().why_not;
  Tree tree;
  tree.chip_bar(0x1FE000000);
  fs::permissions(tree.sysfs.devices() / CHIP / "resource0",
                  fs::perms::owner_read | fs::perms::owner_write);  // as the kernel makes it
  open_to_everyone(tree);
  const auto refused = [&](const char* chip, const std::vector<std::string>& messages) {
    for (const auto& args : {LOAD, SAVE}) {
      const SandboxRun r = run_in_sandbox(*tool, tree, args, true);
      EXPECT_EQ(r.exit_code, 4) << r.output;
      for (const std::string& message : messages) {
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
      }
      EXPECT_EQ(r.output.find("Ok ("), std::string::npos) << r.output;
      EXPECT_EQ(r.blocks_written, 0) << r.output;
      EXPECT_FALSE(writes_in(r.trace)) << r.trace;
      EXPECT_FALSE(fs::exists(tree.work / "out.bin"));
      std::printf(
          "linux-sandbox --as-nobody, %s, %s: %ld blocks written into the stand-in "
          "/dev/mem\n",
          chip, args[0].c_str(), r.blocks_written);
    }
  };
  refused("registers behind BAR 0", {"ERROR: The registers of 02:00.0 cannot be reached (",
                                     "resource0 (Permission denied; not running as root?)"});
  tree.sysfs.put_dword(CHIP, 0x00, 0x23502C6F);  // an EEPROM controller in configuration space
  refused("EEPROM controller in configuration space",
          {"ERROR: The configuration space of 02:00.0 cannot be written (not root, or a "
           "locked-down kernel), so its EEPROM cannot be reached; nothing was written\n"});
}

// --list --json on a board: a bound driver and a chip that cannot be reached are fields;
// what the platform warns goes to standard error; nothing is written.
TEST(LinuxFakeTree, ListJsonNamesTheDriverAndWhetherTheChipCanBeReached) {
  Tree tree;
  tree.chip_bar(0xFE000000);
  fs::create_directories(tree.sysfs.root() / "bus/pci/drivers/kvo_uio");
  fs::create_directory_symlink("../../../bus/pci/drivers/kvo_uio",
                               tree.sysfs.devices() / CHIP / "driver");
  tree.sysfs.add_function("0000:03:00.0", 0x2C6F, 0x4726);  // decoding on, BAR not listed
  tree.sysfs.put_dword("0000:03:00.0", 0x04, 0x6);
  tree.sysfs.put_dword("0000:03:00.0", 0x10, 0xFC000000);
  const auto before = tree.files();
  const ProgramRun r = run_on(tree, {"--list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const auto devices = nlohmann::json::parse(r.standard_output);
  ASSERT_EQ(devices.size(), 2u) << r.standard_output;
  EXPECT_EQ(devices[0]["address"], "02:00.0");
  EXPECT_EQ(devices[0]["driver"], "kvo_uio");
  EXPECT_EQ(devices[0]["reachable"], true);
  EXPECT_EQ(devices[1]["address"], "03:00.0");
  EXPECT_TRUE(devices[1]["driver"].is_null());
  EXPECT_EQ(devices[1]["reachable"], false);
  EXPECT_NE(r.standard_error.find("WARNING: 02:00.0 is bound to the kernel driver \"kvo_uio\""),
            std::string::npos)
      << r.standard_error;
  EXPECT_EQ(r.standard_error.find("ERROR:"), std::string::npos) << r.standard_error;
  EXPECT_FALSE(writes_in(r.trace)) << r.trace;
  EXPECT_TRUE(tree.files() == before);
}

// A driver whose name is no UTF-8: the document is still one valid JSON array naming it as
// far as it can, and nothing escapes the run.
TEST(LinuxFakeTree, ListJsonTakesADriverNameThatIsNoUtf8) {
  Tree tree;
  tree.chip_bar(0xFE000000);
  tree.sysfs.bind_driver(CHIP, "kvo\xff\xfe_uio");
  const ProgramRun r = run_on(tree, {"--list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const auto devices = nlohmann::json::parse(r.standard_output, nullptr, false);
  ASSERT_TRUE(devices.is_array()) << r.standard_output;
  ASSERT_EQ(devices.size(), 1u) << r.standard_output;
  ASSERT_TRUE(devices[0]["driver"].is_string()) << r.standard_output;
  const std::string driver = devices[0]["driver"];
  EXPECT_TRUE(driver.starts_with("kvo")) << driver;
  EXPECT_TRUE(driver.ends_with("_uio")) << driver;
}

TEST(LinuxFakeTree, WhatTheUserMustKnowIsSaidBeforeTheTransfer) {
  Tree tree;
  tree.chip_bar(0xFE000000);
  fs::create_directories(tree.sysfs.root() / "bus/pci/drivers/kvo_uio");
  fs::create_directory_symlink("../../../bus/pci/drivers/kvo_uio",
                               tree.sysfs.devices() / CHIP / "driver");
  tree.sysfs.add_function("0000:01:00.0", 0x2C6F, 0x4726);  // its config is a FIFO
  fs::remove(tree.sysfs.devices() / "0000:01:00.0" / "config");
  ASSERT_EQ(mkfifo((tree.sysfs.devices() / "0000:01:00.0" / "config").c_str(), 0644), 0);
  // With a function left out, -d 1 may count another device: only the address selects.
  const ProgramRun counted = run_on(tree, SAVE);
  EXPECT_EQ(counted.exit_code, 4) << counted.output;
  EXPECT_NE(counted.output.find("ERROR: Device list incomplete: 1 PCI function is left out, so "
                                "device 1 may not be the one meant; select it with --device\n"),
            std::string::npos)
      << counted.output;
  EXPECT_FALSE(writes_in(counted.trace)) << counted.trace;
  const std::vector<std::string> save_at = {"-s", "out.bin", "--device", "02:00.0"};
  const ProgramRun r = run_on(tree, save_at);  // and it does not hang on the FIFO
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_NE(r.output.find(NEVER_READY), std::string::npos) << r.output;
  const auto unreadable = r.output.find(
      "WARNING: The configuration space of 01:00.0 cannot be read (" +
      (tree.sysfs.devices() / "0000:01:00.0" / "config").string() +
      ": not a regular file): it is left out of the device list, so the device numbers after "
      "it shift\n");
  const auto driver = r.output.find(
      "WARNING: 02:00.0 is bound to the kernel driver \"kvo_uio\", which may use the chip at "
      "the same time");
  const auto selected = r.output.find("Selected: 4726 2c6f [b:02 s:00 f:00]\n");
  const auto transfer = r.output.find("Writing EEPROM data to file");
  ASSERT_NE(unreadable, std::string::npos) << r.output;
  ASSERT_NE(driver, std::string::npos) << r.output;
  EXPECT_LT(unreadable, selected);
  EXPECT_LT(selected, driver);
  EXPECT_LT(driver, transfer);

  // As another user the FIFO opens for reading only, where it would block without O_NONBLOCK;
  // the chip's resource file is not writable, so the run stops before the transfer.
  if (const auto tool = sandbox_tool()) {
    open_to_everyone(tree);
    fs::remove(tree.work / "out.bin");
    const SandboxRun s = run_in_sandbox(*tool, tree, save_at, true);
    EXPECT_EQ(s.exit_code, 4) << s.output;
    EXPECT_NE(s.output.find("WARNING: The configuration space of 01:00.0 cannot be read (/sys/bus/"
                            "pci/devices/0000:01:00.0/config: not a regular file)"),
              std::string::npos)
        << s.output;
    EXPECT_NE(s.output.find("WARNING: 02:00.0 is bound to the kernel driver \"kvo_uio\""),
              std::string::npos)
        << s.output;
    EXPECT_EQ(s.blocks_written, 0) << s.output;
    std::printf(
        "linux-sandbox --as-nobody, FIFO config and bound driver, -s: %ld blocks "
        "written into the stand-in /dev/mem\n",
        s.blocks_written);
  }
}

// A capture of the tree, in-process and as the program in the sandbox: the chip's EEPROM is
// read through its protocol alone, and as the resource file never shows the part ready, the
// read fails there; the capture finishes, the chip in it a plain function whose BAR 0 has no
// address (so the replay refuses it), and says so with exit status 5. No write goes anywhere
// but the chip's registers.
TEST(LinuxFakeTree, TheCaptureReadsTheTreeAndWritesOnlyThroughTheChipsProtocol) {
  Tree tree;
  tree.chip_bar(0x1FE000000);
  const auto before = tree.files();
  const auto expect_capture = [&](int exit_code, const std::string& output,
                                  const std::string& trace) {
    EXPECT_EQ(exit_code, 5) << output;
    EXPECT_NE(output.find("EEPROM of 02:00.0 [4726]..........failed\n"
                          "ERROR: Unable to read the EEPROM of 02:00.0 (offset:00)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("ERROR: EEPROM of 02:00.0 [4726] not captured: a read of its EEPROM "
                          "failed at offset 0x00\n"),
              std::string::npos)
        << output;
    const std::string text = read_text(tree.work / "capture/machine.toml");
    EXPECT_NE(text.find("# BAR 0 at 0x1FE000000 is captured unassigned, so that the replay "
                        "refuses the chip, whose EEPROM is not captured\n"
                        "bars = [\n  { size = 0x1000, type = \"mem32\" },  # BAR 0\n]\n"
                        "# KVO chip 4726 captured as a plain function: a read of its EEPROM "
                        "failed at offset 0x00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(trace.find("mem W4 0x00000001fe00006c <- "), std::string::npos);
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.rfind("cfg W", 0), 0u) << line;
      if (line.rfind("mem W", 0) == 0) {
        EXPECT_NE(line.find(" [0000:02:00.0 resource0]"), std::string::npos) << line;
      }
    }
    fs::remove_all(tree.work / "capture");
    auto after = tree.files();
    const fs::path resource = tree.sysfs.devices() / CHIP / "resource0";
    after[resource] = before.at(resource);  // the chip's control register moves
    EXPECT_TRUE(after == before);
  };
  const ProgramRun r = run_on(tree, {"--capture", "capture"});
  expect_capture(r.exit_code, r.output, r.trace);
  if (const auto tool = sandbox_tool()) {
    const SandboxRun s = run_in_sandbox(*tool, tree, {"--capture", "capture"}, false);
    expect_capture(s.exit_code, s.output, s.trace);
    EXPECT_EQ(s.blocks_written, 0) << s.output;
    std::printf("linux-sandbox, --capture: %ld blocks written into the stand-in /dev/mem\n",
                s.blocks_written);
  }
}

}  // namespace
}  // namespace kvo::test
