// SPDX-License-Identifier: MIT
// The machine-file loader: [machine], [acpi] and the devices, with machine-wide checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "sim/device_loader.h"
#include "sim/sim_machine.h"
#include "sim/toml_limits.h"

namespace kvo::sim {
namespace loader {
namespace {

// Turns the text of a machine file into a MachineDescription, or into a LoadResult with a reason
// and, where one is known, a line and column. load_machine_file reads the bytes under a size bound
// and passes them to load_machine_text, which checks the limits, parses, and lets read_machine
// walk the tables. The readers stop at the first bad value, and load_machine_text turns the
// exception into a result; only std::bad_alloc passes through. Overlaps are checked after the
// devices are read, because ECAM and BAR ranges must be compared together.
constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
constexpr std::uint64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t MAX_ACCESS_NS = 1'000'000'000;  // one second per access at most
constexpr std::uint64_t MAX_OTHER_TABLES = 255;
constexpr std::uint64_t ROOT_POINTER_ALIGNMENT = 16;
constexpr std::uint64_t ROOT_POINTER_SIZE = 36;           // revision 2 root pointer
constexpr std::uint64_t ECAM_WINDOW_SIZE = 256ull << 20;  // 256 buses of 1 MiB
// Largest machine file read; anything bigger is not a bench description.
constexpr std::uint64_t MAX_MACHINE_FILE_SIZE = 16ull << 20;
// Negative, so it cannot collide with an errno value, which is positive, or with 0 for success.
constexpr int TOO_LARGE = -1;  // read_whole_file: the file is over MAX_MACHINE_FILE_SIZE

void read_machine_table(const toml::table& table, MachineDescription& desc) {
  TableReader machine(table, "[machine]",
                      {"access_ns", "config_access_ns", "io_access_ns", "memory_access_ns",
                       "real_time", "bios", "bios_fail"});
  desc.access_ns =
      machine.integer("access_ns", 0, MAX_ACCESS_NS, Radix::decimal).value_or(desc.access_ns);
  // These three take no fallback, unlike access_ns: an absent key stays absent, so a given 0
  // remains distinct from no value.
  desc.config_access_ns = machine.integer("config_access_ns", 0, MAX_ACCESS_NS, Radix::decimal);
  desc.io_access_ns = machine.integer("io_access_ns", 0, MAX_ACCESS_NS, Radix::decimal);
  desc.memory_access_ns = machine.integer("memory_access_ns", 0, MAX_ACCESS_NS, Radix::decimal);
  desc.real_time = machine.boolean("real_time").value_or(desc.real_time);
  desc.bios = machine.boolean("bios").value_or(desc.bios);
  if (const toml::array* fails = machine.array("bios_fail")) {
    for (const toml::node& entry : *fails) {
      desc.bios_fail.push_back(location_of(entry, "bios_fail entry"));
    }
  }
}

AcpiDescription read_acpi_table(const toml::table& table) {
  TableReader acpi(table, "[acpi]",
                   {"rsdp", "mcfg_base", "other_tables", "rsdt_length", "xsdt_only"});
  AcpiDescription desc;
  // The upper limit keeps the whole 36-byte pointer below 4 GiB: 0xFFFFFFFF - 36 + 1 = 0xFFFFFFDC,
  // whose last byte is at 0xFFFFFFFF. With the alignment rule below, the highest address accepted
  // is 0xFFFFFFD0.
  desc.rsdp = static_cast<std::uint32_t>(
      acpi.integer("rsdp", 0, U32_MAX - ROOT_POINTER_SIZE + 1, Radix::hex).value_or(desc.rsdp));
  if (desc.rsdp % ROOT_POINTER_ALIGNMENT != 0) {
    // Dereferencing find() relies on the default rsdp being aligned, so that only a value given in
    // the file gets here.
    fail_at(*acpi.find("rsdp"), "rsdp " + hex(desc.rsdp) + " is not 16-byte aligned");
  }
  if (const auto base = acpi.integer("mcfg_base", 0, I64_MAX, Radix::hex)) {
    // Zero is a multiple of everything, so it needs its own test. 0xE0000000 passes; 0xE8000000
    // lies half a window further and fails.
    if (*base == 0 || *base % ECAM_WINDOW_SIZE != 0) {
      fail_at(*acpi.find("mcfg_base"),
              "mcfg_base " + hex(*base) + " is not a non-zero multiple of 0x10000000");
    }
    desc.mcfg_base = *base;
  }
  desc.other_tables = static_cast<std::uint32_t>(
      acpi.integer("other_tables", 0, MAX_OTHER_TABLES, Radix::decimal).value_or(0));
  desc.rsdt_length = static_cast<std::uint32_t>(
      acpi.integer("rsdt_length", 0, U32_MAX, Radix::decimal).value_or(0));
  desc.xsdt_only = acpi.boolean("xsdt_only").value_or(false);
  return desc;
}

// An address range that must not be shared, for the overlap check.
struct Claim {
  std::uint64_t start;
  std::uint64_t end;  // exclusive
  bool io;
  std::string name;
  toml::source_position at;
};

void check_overlaps(const std::vector<Claim>& claims) {
  for (std::size_t i = 0; i < claims.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const Claim& a = claims[i];
      const Claim& b = claims[j];
      // I/O ports and memory are separate address spaces, so equal numbers do not clash across
      // them. Ends are exclusive, so neighbours may touch: 0x1000..0x2000 and 0x2000..0x3000 do
      // not overlap.
      if (a.io != b.io || a.start >= b.end || b.start >= a.end) continue;
      fail_at(a.at, a.name + " (" + hex(a.start) + ".." + hex(a.end - 1) + ") overlaps " + b.name);
    }
  }
}

std::vector<Claim> address_claims(const std::vector<LoadedDevice>& devices,
                                  const std::optional<AcpiDescription>& acpi,
                                  const toml::source_position& mcfg_at) {
  std::vector<Claim> claims;
  if (acpi && acpi->mcfg_base) {
    // Pushed ahead of the BARs: check_overlaps blames the later claim, so a BAR inside the window
    // is reported at the BAR and not at mcfg_base.
    claims.push_back(
        {*acpi->mcfg_base, *acpi->mcfg_base + ECAM_WINDOW_SIZE, false, "the ECAM window", mcfg_at});
  }
  for (const LoadedDevice& device : devices) {
    for (std::size_t i = 0; i < device.desc.bars.size(); ++i) {
      const BarDescription& bar = device.desc.bars[i];
      // A BAR at address 0 claims nothing, so several devices may leave theirs there.
      if (bar.address == 0) continue;
      // bar_at runs parallel to desc.bars: the same index must give the position of the same BAR.
      claims.push_back({bar.address, bar.address + bar.size, bar.type == BarType::io,
                        "BAR " + std::to_string(i) + " of " + location_text(device.desc.location),
                        device.bar_at[i]});
    }
  }
  return claims;
}

void check_locations(const std::vector<LoadedDevice>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[i].desc.location != devices[j].desc.location) continue;
      fail_at(devices[i].location_at, "two devices at " + location_text(devices[i].desc.location) +
                                          " (the first on line " +
                                          std::to_string(devices[j].location_at.line) + ")");
    }
  }
}

std::vector<LoadedDevice> read_devices(const toml::node& node,
                                       const std::filesystem::path& base_dir) {
  // The dereferences of as_array() and as_table() below depend on this check; a single [device]
  // table is refused here.
  if (!node.is_array_of_tables()) fail_at(node, "\"device\" must be written as [[device]] tables");
  std::vector<LoadedDevice> devices;
  for (const toml::node& entry : *node.as_array()) {
    devices.push_back(read_device(*entry.as_table(), base_dir));
  }
  check_locations(devices);
  return devices;
}

MachineDescription read_machine(const toml::table& root, const std::filesystem::path& base_dir) {
  TableReader file(root, "the machine file", {"machine", "acpi", "device"});
  MachineDescription desc;
  if (const toml::table* machine = file.subtable("machine")) read_machine_table(*machine, desc);
  toml::source_position mcfg_at{};
  if (const toml::table* acpi = file.subtable("acpi")) {
    desc.acpi = read_acpi_table(*acpi);
    // The position is kept apart because AcpiDescription goes on without its TOML node. It stays
    // at its default only when there is no mcfg_base, and then no claim uses it.
    if (const toml::node* base = acpi->get("mcfg_base")) mcfg_at = base->source().begin;
  }
  std::vector<LoadedDevice> devices;
  if (const toml::node* node = file.find("device")) devices = read_devices(*node, base_dir);
  check_overlaps(address_claims(devices, desc.acpi, mcfg_at));
  // Moved out last, since the overlap check still reads each device.desc.
  for (LoadedDevice& device : devices) desc.devices.push_back(std::move(device.desc));
  return desc;
}

// Reads the machine file into `text`: 0, or an errno value when it cannot be read, EISDIR for a
// folder, EINVAL for anything else that is not a regular file (a FIFO is not waited on), or
// TOO_LARGE.
int read_whole_file(const std::filesystem::path& path, std::string& text) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type and size are then
  // checked on the open descriptor, not on the path, so they belong to the very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (static_cast<std::uint64_t>(st.st_size) > MAX_MACHINE_FILE_SIZE) {
    error = TOO_LARGE;
  }
  char chunk[65536];
  // A failed check above skips the loop but still reaches close(). End of file leaves error at 0,
  // and an interrupted read is retried.
  while (error == 0) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // Tested after each chunk, so text exceeds the limit by at most 64 KiB before the loop ends. A
    // file of exactly 16 MiB is accepted.
    if (text.size() > MAX_MACHINE_FILE_SIZE) error = TOO_LARGE;  // grew while being read
  }
  close(fd);
  return error;
}

LoadResult failure(const std::string& source_name, std::string reason,
                   const toml::source_position& at) {
  LoadResult result;
  result.line = at.line;
  result.column = at.column;
  result.error =
      source_name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + reason;
  // Moved only now, because the line above still needs the text of reason.
  result.reason = std::move(reason);
  return result;
}

}  // namespace
}  // namespace loader

LoadResult load_machine_text(std::string_view text, const std::string& source_name,
                             const std::filesystem::path& base_dir) {
  if (const auto violation = loader::find_limit_violation(text)) {
    toml::source_position at{};
    at.line = violation->line;
    at.column = violation->column;
    return loader::failure(source_name, violation->reason, at);
  }
  try {
    const toml::table root = toml::parse(text, std::string_view(source_name));
    LoadResult result;
    result.desc = loader::read_machine(root, base_dir);
    result.desc->source = source_name;
    return result;
  } catch (const toml::parse_error& error) {
    // toml::parse_error derives from std::exception, so this handler has to stand before the
    // general one or the position would be lost.
    return loader::failure(source_name, std::string(error.description()), error.source().begin);
  } catch (const loader::LoadError& error) {
    return loader::failure(source_name, error.reason, error.position);
  } catch (const std::bad_alloc&) {
    throw;  // the run ends with "ERROR: Out of memory"
  } catch (const std::exception& error) {
    // Such an error carries no position, so both texts are the bare reason.
    LoadResult result;
    result.reason = error.what();
    result.error = result.reason;
    return result;
  }
}

LoadResult load_machine_file(const std::filesystem::path& path) {
  std::string text;
  if (const int error = loader::read_whole_file(path, text); error != 0) {
    LoadResult result;
    if (error == loader::TOO_LARGE) {
      result.reason = "the file is too large (more than " +
                      std::to_string(loader::MAX_MACHINE_FILE_SIZE >> 20) + " MiB)";
    } else {
      result.reason = std::string("cannot read the file (") +
                      (error == EISDIR   ? "it is a folder"
                       : error == EINVAL ? "it is not a regular file"
                                         : std::strerror(error)) +
                      ")";
    }
    result.error = result.reason;
    return result;
  }
  // The folder of the machine file becomes the base for relative image paths: "bench/m.toml" gives
  // "bench", while "m.toml" gives an empty path and leaves images relative to the working
  // directory.
  LoadResult result = load_machine_text(text, path.string(), path.parent_path());
  if (result.desc) result.desc->source = path;
  return result;
}

}  // namespace kvo::sim
