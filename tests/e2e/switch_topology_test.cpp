// SPDX-License-Identifier: MIT
// Switch topologies end to end, on the simulated bench and on fake sysfs trees (in-process and,
// where it can run, as the built binary inside linux-sandbox): a transfer on a switch function
// reaches the EEPROM of the switch the topology proves it belongs to, or is refused before any
// access; no other function's files change.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "capture_console.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "linux_fake_sysfs.h"
#include "linux_sandbox.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t OTHER = 0x8086;      // another vendor
constexpr std::uint64_t BAR_SIZE = 0x40000;  // the switch's register space
constexpr std::uint16_t PCIE_AT = 0x68;      // where the PCI Express capability sits

struct Function {
  const char* at;  // "BB:SS.F"
  std::uint16_t vendor;
  std::uint16_t device;
  int header_type;
  int port_type;       // PCI Express Device/Port Type; 0: no capability
  unsigned secondary;  // the bus a bridge forwards to; 0: none given
  std::uint32_t bar;   // BAR 0 (0x40000 bytes) of its own; 0: none
};

struct Transfer {
  const char* device;  // --device
  int exit_code;
  const char* reached;  // the function whose EEPROM (bench) or BAR (tree) is reached; none: ""
};

struct Topology {
  const char* what;
  std::vector<Function> functions;
  std::vector<Transfer> transfers;
};

const std::string NO_SWITCH = " belongs to no switch (";

// Downstream ports are never listed, so the transfers go to upstream ports and to type-0
// functions; what a downstream port with another device ID is shows in the others' results.
const std::vector<Topology>& topologies() {
  static const std::vector<Topology> table = {
      {"an upstream port on another switch's secondary bus",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 1, 6, 0, 0},
        {"05:02.0", KVO_VENDOR_ID, 0x2614, 1, 5, 6, 0xFC000000},
        {"05:03.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0},
        {"06:00.0", KVO_VENDOR_ID, 0x2614, 0, 0, 0, 0}},
       {{"05:02.0", 0, "05:02.0"}, {"06:00.0", 0, "05:02.0"}, {"05:03.0", 0, "04:00.0"}}},
      {"an upstream port on the bus its head names as its own secondary bus",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 4, 0xFD000000},
        {"04:01.0", KVO_VENDOR_ID, 0x2614, 1, 5, 5, 0xFC000000},
        {"04:02.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0},
        {"05:00.0", KVO_VENDOR_ID, 0x2614, 0, 0, 0, 0}},
       {{"04:01.0", 0, "04:01.0"}, {"05:00.0", 0, "04:01.0"}, {"04:02.0", 4, ""}}},
      {"family endpoints with and without a BAR of their own",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"05:00.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0xFC000000},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0},
        {"05:02.0", KVO_VENDOR_ID, 0x2621, 0, 0, 0, 0}},
       {{"05:00.0", 0, "05:00.0"}, {"05:01.0", 0, "04:00.0"}, {"05:02.0", 4, ""}}},
      {"another vendor's functions between a switch's ports",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"04:01.0", OTHER, 0x1234, 0, 0, 0, 0},
        {"05:00.0", OTHER, 0x1235, 0, 0, 0, 0},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 1, 6, 6, 0},
        {"05:02.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0},
        {"06:00.0", KVO_VENDOR_ID, 0x2614, 1, 5, 7, 0xFC000000},
        {"07:00.0", KVO_VENDOR_ID, 0x2614, 0, 0, 0, 0}},
       {{"06:00.0", 0, "06:00.0"}, {"05:02.0", 0, "04:00.0"}, {"07:00.0", 0, "06:00.0"}}},
      {"chips behind another vendor's bridge on a switch's internal bus",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 1, 6, 6, 0},
        {"05:02.0", OTHER, 0x1236, 1, 0, 8, 0},
        {"08:00.0", KVO_VENDOR_ID, 0x2614, 0, 0, 0, 0xFC000000},
        {"08:01.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0}},
       {{"08:00.0", 0, "08:00.0"}, {"08:01.0", 4, ""}, {"04:00.0", 0, "04:00.0"}}},
      {"two upstream ports claiming one bus",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"04:01.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFC000000},
        {"05:00.0", KVO_VENDOR_ID, 0x2620, 1, 6, 0, 0},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0}},
       {{"05:01.0", 4, ""}, {"04:01.0", 0, "04:01.0"}}},
      {"a downstream port with another device ID before the switch's own",
       {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
        {"05:00.0", KVO_VENDOR_ID, 0x2614, 1, 6, 6, 0xFC000000},
        {"05:01.0", KVO_VENDOR_ID, 0x2620, 1, 6, 7, 0},
        {"05:02.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0},
        {"05:03.0", KVO_VENDOR_ID, 0x2614, 0, 0, 0, 0}},
       {{"05:02.0", 0, "04:00.0"}, {"05:03.0", 4, ""}, {"04:00.0", 0, "04:00.0"}}},
  };
  return table;
}

const Function& function_at(const Topology& topology, const std::string& at) {
  for (const Function& f : topology.functions) {
    if (at == f.at) return f;
  }
  throw std::logic_error("no function at " + at);
}

unsigned bus_of(const Function& f) {
  return static_cast<unsigned>(std::stoul(std::string(f.at, 2), nullptr, 16));
}

std::uint32_t bus_numbers(const Function& f) {
  return bus_of(f) | f.secondary << 8 | f.secondary << 16;
}

std::string image_of(const Function& f) {
  std::string name = std::string(f.at) + ".bin";
  for (char& c : name) c = c == ':' ? '-' : c;
  return name;
}

// Bytes of the files under `dir` (the trace and the loaded file left out).
std::map<fs::path, std::vector<std::uint8_t>> files_under(const fs::path& dir,
                                                          const fs::path& skip) {
  std::map<fs::path, std::vector<std::uint8_t>> all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().parent_path() != skip) {
      all[entry.path()] = read_bytes(entry.path());
    }
  }
  return all;
}

// The files that differ from before, and the ones that appeared or went.
std::vector<fs::path> changed_files(const std::map<fs::path, std::vector<std::uint8_t>>& before,
                                    const std::map<fs::path, std::vector<std::uint8_t>>& after) {
  std::vector<fs::path> changed;
  for (const auto& [path, bytes] : after) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : before) {
    if (after.count(path) == 0) changed.push_back(path);
  }
  return changed;
}

// The bench: every function with a BAR of its own carries a switch model and an EEPROM image.
std::string bench_text(const Topology& topology) {
  std::string text = "[machine]\naccess_ns = 0\n";
  for (const Function& f : topology.functions) {
    text += "\n[[device]]\nlocation = \"" + std::string(f.at) + "\"\nvendor = " + hex(f.vendor) +
            "\ndevice = " + hex(f.device) + "\nheader_type = " + std::to_string(f.header_type) +
            "\n";
    if (f.port_type != 0) text += "pcie = { port_type = " + std::to_string(f.port_type) + " }\n";
    if (f.secondary != 0) text += "config = { \"0x18\" = " + hex(bus_numbers(f)) + " }\n";
    if (f.bar == 0) continue;
    text += "bars = [ { size = " + hex(BAR_SIZE) + ", address = " + hex(f.bar) +
            ", type = \"mem32\" } ]\nmodel = \"switch\"\ncommand_us = 0\n" +
            "eeprom = { image = \"" + image_of(f) + "\", size = 16384, write_cycle_us = 0 }\n";
  }
  return text;
}

// The register image a load of the chip takes.
std::size_t image_size_of(std::uint16_t chip) {
  for (const RegisterRow& row : REGISTER_ROWS) {
    if (row.chip == chip) return row.image_size;
  }
  throw std::logic_error("no register image for " + hex(chip));
}

TEST(SwitchTopology, ALoadOnTheBenchWritesOnlyTheEepromOfTheSwitchThePortBelongsTo) {
  for (const Topology& topology : topologies()) {
    for (const Transfer& transfer : topology.transfers) {
      SCOPED_TRACE(std::string(topology.what) + ", --device " + transfer.device);
      const TempDir dir;
      fs::create_directories(dir / "bench");
      const fs::path machine = dir / "bench/bench.toml";
      write_file(machine, bench_text(topology));
      std::uint32_t seed = 1;
      for (const Function& f : topology.functions) {
        if (f.bar != 0) write_bytes(dir / "bench" / image_of(f), pattern_bytes(16384, seed++));
      }
      const Function& target = function_at(topology, transfer.device);
      const std::vector<std::uint8_t> file = pattern_bytes(image_size_of(target.device), 99);
      write_bytes(dir / "new.bin", file);
      const auto before = files_under(dir / "bench", {});

      const RunResult r = run_kvoeep({"-l", "new.bin", "--device", transfer.device}, "",
                                     {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
      EXPECT_EQ(r.exit_code, transfer.exit_code) << r.output;
      const auto changed = changed_files(before, files_under(dir / "bench", {}));
      if (*transfer.reached == 0) {
        EXPECT_NE(r.output.find(std::string(transfer.device) + NO_SWITCH), std::string::npos)
            << r.output;
        EXPECT_TRUE(changed.empty()) << changed.front();
        continue;
      }
      const fs::path image = dir / "bench" / image_of(function_at(topology, transfer.reached));
      ASSERT_EQ(changed, std::vector<fs::path>{image}) << r.output;
      EXPECT_EQ(register_file_from_eeprom(read_bytes(image), file.size(), 4), file);
    }
  }
}

// The fake tree: a function's config file with its header, PCI Express capability and bus
// numbers; a BAR of its own is listed, its resource0 showing an EEPROM present and idle.
void add_to_tree(FakeSysfs& sysfs, const Function& f) {
  const std::string name = "0000:" + std::string(f.at);
  sysfs.add_function(name, f.vendor, f.device);
  std::uint32_t command_status = 0x6;  // memory and I/O decoding on
  sysfs.put_dword(name, 0x0C, static_cast<std::uint32_t>(f.header_type) << 16);
  if (f.port_type != 0) {
    command_status |= 0x00100000;  // a capability list
    sysfs.put_dword(name, 0x34, PCIE_AT);
    sysfs.put_dword(name, PCIE_AT, 0x10 | 1u << 16 | static_cast<std::uint32_t>(f.port_type) << 20);
  }
  sysfs.put_dword(name, 0x04, command_status);
  if (f.secondary != 0) sysfs.put_dword(name, 0x18, bus_numbers(f));
  if (f.bar != 0) {
    sysfs.put_dword(name, 0x10, f.bar);
    sysfs.set_bars(name, {{0, f.bar, BAR_SIZE}}, 0x01);  // present, not busy
  }
}

using TreeRun = SandboxRun;

TreeRun save_in_process(const FakeSysfs& sysfs, const fs::path& work, const std::string& device) {
  const fs::path trace = work / "trace.txt";
  platform::LinuxOptions options;
  options.dev_mem = fs::path();
  platform::set_current_platform(
      platform::make_tracing_platform(sysfs.platform(options), trace.string()));
  CaptureConsole console;
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  TreeRun run;
  run.exit_code = app::run_program({"kvoeep", "-s", "out.bin", "--device", device}, console);
  fs::current_path(previous);
  platform::reset_current_platform();
  service::reset_service();
  run.output = console.output();
  run.trace = read_text(trace);
  return run;
}

TreeRun save_in_sandbox(const fs::path& tool, const FakeSysfs& sysfs, const fs::path& work,
                        const std::string& device) {
  const fs::path trace = work / "trace.txt";
  fs::remove(trace);
  const std::string command =
      "cd '" + work.string() + "' && env -u KVOEEP_MACHINE -u OS KVOEEP_TRACE='" + trace.string() +
      "' '" + tool.string() + "' '" + sysfs.devices().string() + "' -- '" + KVOEEP_BINARY +
      "' -s out.bin --device " + device + " </dev/null 2>&1";
  return run_sandbox_command(command, trace);
}

// Where the trace's memory accesses went, as the routes its lines name.
std::vector<std::string> memory_routes(const std::string& trace) {
  std::vector<std::string> routes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("mem ", 0) != 0) continue;
    const std::size_t open = line.rfind('[');
    const std::string route = open == std::string::npos ? line : line.substr(open);
    if (routes.empty() || routes.back() != route) routes.push_back(route);
  }
  return routes;
}

void expect_reached_only(const Topology& topology, const Transfer& transfer, const TreeRun& run,
                         const FakeSysfs& sysfs,
                         const std::map<fs::path, std::vector<std::uint8_t>>& before,
                         const fs::path& work) {
  EXPECT_EQ(run.exit_code, transfer.exit_code) << run.output;
  const auto changed = changed_files(before, files_under(sysfs.root(), work));
  const std::vector<std::string> routes = memory_routes(run.trace);
  if (*transfer.reached == 0) {
    EXPECT_NE(run.output.find(std::string(transfer.device) + NO_SWITCH), std::string::npos)
        << run.output;
    EXPECT_TRUE(changed.empty()) << changed.front();
    EXPECT_TRUE(routes.empty()) << routes.front();
    return;
  }
  const std::string name = "0000:" + std::string(function_at(topology, transfer.reached).at);
  EXPECT_EQ(changed, std::vector<fs::path>{sysfs.devices() / name / "resource0"}) << run.output;
  EXPECT_EQ(routes, std::vector<std::string>{"[" + name + " resource0]"}) << run.trace;
}

TEST(SwitchTopology, ASaveOnAFakeTreeDrivesOnlyTheRegistersOfTheSwitchThePortBelongsTo) {
  const std::optional<fs::path> tool = linux_sandbox().path;
  for (const Topology& topology : topologies()) {
    for (const Transfer& transfer : topology.transfers) {
      SCOPED_TRACE(std::string(topology.what) + ", --device " + transfer.device);
      FakeSysfs sysfs;
      const fs::path work = sysfs.root() / "work";
      fs::create_directories(work);
      for (const Function& f : topology.functions) add_to_tree(sysfs, f);
      const auto before = files_under(sysfs.root(), work);

      expect_reached_only(topology, transfer, save_in_process(sysfs, work, transfer.device), sysfs,
                          before, work);
      if (!tool) continue;
      for (const auto& [path, bytes] : before) write_bytes(path, bytes);
      const TreeRun sandboxed = save_in_sandbox(*tool, sysfs, work, transfer.device);
      EXPECT_EQ(sandboxed.blocks_written, 0) << sandboxed.output;
      expect_reached_only(topology, transfer, sandboxed, sysfs, before, work);
    }
  }
  if (!tool) GTEST_SKIP() << "not in linux-sandbox: " << linux_sandbox().why_not;
}

// A type-0 function of the switch whose BAR 0 register reads 0 while the kernel lists a
// memory range for it has registers of its own: it joins no group, and since its register
// and the listing disagree it is refused before any access, never driven through the upstream
// port's registers.
TEST(SwitchTopology, AFunctionWhoseBarOnlyTheKernelListsIsNoPlainFunctionOfTheSwitch) {
  const Topology topology{"a BAR listed but not in configuration space",
                          {{"04:00.0", KVO_VENDOR_ID, 0x2620, 1, 5, 5, 0xFD000000},
                           {"05:01.0", KVO_VENDOR_ID, 0x2620, 1, 6, 6, 0},
                           {"05:02.0", KVO_VENDOR_ID, 0x2620, 0, 0, 0, 0xFC000000}},
                          {}};
  FakeSysfs sysfs;
  const fs::path work = sysfs.root() / "work";
  fs::create_directories(work);
  for (const Function& f : topology.functions) add_to_tree(sysfs, f);
  sysfs.put_dword("0000:05:02.0", 0x10, 0);  // the register holds no address
  const TreeRun run = save_in_process(sysfs, work, "05:02.0");
  EXPECT_EQ(run.exit_code, 4) << run.output;
  EXPECT_NE(run.output.find("ERROR: The registers of 05:02.0 cannot be reached"), std::string::npos)
      << run.output;
  EXPECT_TRUE(memory_routes(run.trace).empty()) << run.trace;
}

}  // namespace
}  // namespace kvo::test
