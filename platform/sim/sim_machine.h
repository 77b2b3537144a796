// SPDX-License-Identifier: MIT
// The simulated machine: a Platform built from a machine file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_model.h"
#include "machine_description.h"
#include "platform.h"
#include "sim_function.h"

namespace kvo::sim {

// Parses a machine file. On failure `error` holds one line "<file>:<line>:<column>: <reason>"
// (or "<reason>" when there is no position, e.g. the file cannot be opened).
struct LoadResult {
  std::optional<MachineDescription> desc;
  std::string error;
  // The same error in parts: the reason alone, and its position (0 when it has none).
  std::string reason;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
[[nodiscard]] LoadResult load_machine_file(const std::filesystem::path& path);
// The same from text; relative paths are relative to `base_dir`, errors name `source_name`.
[[nodiscard]] LoadResult load_machine_text(std::string_view text, const std::string& source_name,
                                           const std::filesystem::path& base_dir);

// Statistics a benchmark or test may read off a simulated machine.
struct SimCounters {
  std::uint64_t accesses = 0;         // config, port and memory accesses, all together
  std::uint64_t bios_calls = 0;       // PCI BIOS configuration calls
  std::uint64_t port_accesses = 0;    // io_read_32 / io_write_32
  std::uint64_t memory_accesses = 0;  // window reads and writes
  std::uint64_t virtual_ns = 0;       // the virtual clock
};

// The simulated machine. Destroying it flushes its models.
class SimMachine : public platform::BasicPlatform {
 public:
  [[nodiscard]] virtual SimCounters counters() const = 0;
  // Calls every model's flush (completed EEPROM writes reach their backing files); false when
  // an EEPROM image could not be written, and warnings() then carries one line saying so.
  bool flush() override = 0;
  // Calls the reload of the models of `devices`: their EEPROM images are read again. Throws
  // std::runtime_error naming the device when one cannot be read.
  virtual void reload_images(const std::vector<Location>& devices) = 0;
  // Reads the EEPROM images of `devices` now: the first one that exists but cannot be read,
  // named with the reason; nothing when every one was read or does not exist.
  [[nodiscard]] virtual std::optional<std::string> read_images(
      const std::vector<Location>& devices) = 0;
};

// Makes the model of one device; the machine passes the function's host.
using ModelFactory =
    std::function<std::unique_ptr<DeviceModel>(const DeviceDescription& desc, ModelHost& host)>;

// Gives `function` the device `device` of `desc` as the machine builds it: its model from
// `models`, its BARs (the model's default BAR 0 where the file lists none), its configuration
// space and, for a bridge, the bus numbers firmware leaves. Throws std::runtime_error naming
// the device.
void install_function(SimFunction& function, const MachineDescription& desc,
                      const DeviceDescription& device, const ModelFactory& models,
                      std::optional<std::uint32_t> bridge_buses = std::nullopt);

// Builds the machine with the chip models of make_device_model; throws std::runtime_error
// with a reason a user can act on.
[[nodiscard]] std::unique_ptr<SimMachine> build_machine(const MachineDescription& desc);
// The same with another source of models (tests put stand-ins there).
[[nodiscard]] std::unique_ptr<SimMachine> build_machine(const MachineDescription& desc,
                                                        const ModelFactory& models);

// The platform `main` uses for KVOEEP_MACHINE: reads the file when first needed; when it
// cannot, warnings() carries `ERROR: Machine file "<path>": <reason>` once and the machine
// has no devices.
[[nodiscard]] std::unique_ptr<platform::Platform> make_machine_file_platform(
    const std::string& path);

}  // namespace kvo::sim
