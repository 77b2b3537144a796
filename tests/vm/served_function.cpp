// SPDX-License-Identifier: MIT
// A machine file's function behind the proxy: the bench's own configuration space and models.
#include "served_function.h"

#include <ctime>
#include <stdexcept>

#include "sim/device_model.h"
#include "sim/sim_machine.h"
#include "sim/toml_fields.h"

namespace kvo::vm {
namespace {

// Presents one simulated device to a guest by turning proxy accesses into calls on the simulator.
// Construction finds the device, installs it and loads its image, and throws if any of this fails,
// so an object that exists is ready to serve. Each access is counted first, then checked, and only
// a valid one sets the virtual clock from host time and reaches the function or its model. Refused
// reads answer with ones and refused writes are dropped.
constexpr std::uint32_t PROXY_CONFIG_SIZE = 256;  // the guest sees a conventional function
constexpr unsigned REGISTER_WIDTH = 4;            // the widest access a model takes
constexpr std::uint64_t NS_PER_S = 1'000'000'000;

// The monotonic clock is not moved by changes to the time of day, so differences never run
// backwards. 2 s and 5 ns give 2000000005.
std::uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Returns a reference into the machine description, so it is valid only as long as that is.
const sim::DeviceDescription& device_at(const sim::MachineDescription& machine,
                                        sim::Location location) {
  for (const sim::DeviceDescription& device : machine.devices) {
    if (device.location == location) return device;
  }
  throw std::runtime_error("the machine file lists no device " +
                           sim::loader::location_text(location));
}

// Length 1 gives 0xFF and 2 gives 0xFFFF. Length 4 is handled apart because shifting a 32-bit
// value by 32 is undefined.
std::uint32_t byte_mask(unsigned length) {
  return length >= 4 ? 0xFFFFFFFF : (1u << (8 * length)) - 1;
}

}  // namespace

ServedFunction::ServedFunction(const sim::MachineDescription& machine, sim::Location location)
    : start_ns_(monotonic_ns()) {
  // Every access costs what the host takes for it: the virtual costs are zero.
  clock_.config_access_ns = clock_.io_access_ns = clock_.memory_access_ns = 0;
  const sim::DeviceDescription& device = device_at(machine, location);
  function_ = std::make_unique<sim::SimFunction>(location, clock_);
  // A bridge's bus numbers are the guest kernel's to give.
  sim::install_function(*function_, machine, device, sim::make_device_model);
  // The image is read now: one that exists but cannot be read is no erased part to serve.
  if (function_->model() != nullptr) {
    // The failure text becomes the exception, which ends construction.
    if (auto failure = function_->model()->read_image()) throw std::runtime_error(*failure);
  }
}

// Must run before the function or model is accessed, so that time-dependent behaviour sees the
// host time elapsed since construction.
void ServedFunction::follow_host_clock() {
  clock_.now_ns = monotonic_ns() - start_ns_;
}

std::uint32_t ServedFunction::config_read(std::uint32_t offset, unsigned length) {
  ++counts_.config_reads;
  if (offset >= PROXY_CONFIG_SIZE || length == 0 || length > 4) return 0xFFFFFFFF;
  follow_host_clock();
  const unsigned shift = 8 * (offset % 4);
  // The function is read in whole dwords. A 1-byte read at 0x0E reads dword 0x0C, shifts it right
  // by 16 and keeps the low 8 bits.
  const std::uint32_t dword = function_->read_config(static_cast<std::uint16_t>(offset & ~3u));
  return dword >> shift & byte_mask(length);
}

void ServedFunction::config_write(std::uint32_t offset, std::uint32_t value, unsigned length) {
  ++counts_.config_writes;
  if (offset >= PROXY_CONFIG_SIZE || length == 0 || length > 4) return;
  follow_host_clock();
  const unsigned shift = 8 * (offset % 4);
  // The shifted mask marks the bytes written. One byte 0x12 at offset 0x05 becomes value 0x1200
  // with mask 0xFF00 on dword 0x04.
  function_->write_config(static_cast<std::uint16_t>(offset & ~3u), value << shift,
                          byte_mask(length) << shift);
}

bool ServedFunction::register_offset(std::uint64_t address, unsigned size, bool memory,
                                     std::uint32_t& offset) const {
  const auto& window = function_->register_window();
  // The base is compared before the subtraction below, which would otherwise wrap to a huge
  // offset.
  if (!memory || !window || address < window->base) return false;
  const std::uint64_t inside = address - window->base;
  // The whole access must fit: in a window of 0x200 bytes, 4 bytes at 0x1FC end exactly at 0x200
  // and pass, while 8 bytes there are refused.
  if (inside + size > window->size) return false;
  offset = static_cast<std::uint32_t>(inside);
  return true;
}

std::uint64_t ServedFunction::bar_read(std::uint64_t address, unsigned size, bool memory) {
  ++counts_.bar_reads;
  std::uint32_t offset = 0;
  if (size == 0 || size > 8 || !register_offset(address, size, memory, offset)) {
    ++counts_.stray;
    // Ones as wide as the access: size 2 gives 0xFFFF. Size 8 is handled apart since a 64-bit
    // shift by 64 is undefined.
    return size >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * size)) - 1;
  }
  follow_host_clock();
  sim::DeviceModel& model = *function_->model();
  if (size <= REGISTER_WIDTH) return model.read_register(offset, size);
  // An 8-byte read becomes two register reads, low half first; at offset 0x10 they go to 0x10 and
  // 0x14.
  const std::uint64_t low = model.read_register(offset, REGISTER_WIDTH);
  return low | std::uint64_t{model.read_register(offset + REGISTER_WIDTH, REGISTER_WIDTH)} << 32;
}

void ServedFunction::bar_write(std::uint64_t address, std::uint64_t value, unsigned size,
                               bool memory) {
  ++counts_.bar_writes;
  std::uint32_t offset = 0;
  if (size == 0 || size > 8 || !register_offset(address, size, memory, offset)) {
    ++counts_.stray;
    return;
  }
  follow_host_clock();
  sim::DeviceModel& model = *function_->model();
  if (size <= REGISTER_WIDTH) {
    model.write_register(offset, static_cast<std::uint32_t>(value), size);
    return;
  }
  // Same order as the read: 0x1122334455667788 writes 0x55667788 first, then 0x11223344 four bytes
  // on.
  model.write_register(offset, static_cast<std::uint32_t>(value), REGISTER_WIDTH);
  model.write_register(offset + REGISTER_WIDTH, static_cast<std::uint32_t>(value >> 32),
                       REGISTER_WIDTH);
}

void ServedFunction::reset() {
  // Covers the 64 dwords from 0x00 to 0xFC; the access counts and the clock's start stay as they
  // are.
  for (std::uint16_t offset = 0; offset < PROXY_CONFIG_SIZE; offset += 4) {
    function_->restore_config_dword(offset);
  }
}

bool ServedFunction::flush() {
  sim::DeviceModel* model = function_->model();
  // A function without a model has nothing to write out, which counts as success.
  return model == nullptr || model->flush();
}

}  // namespace kvo::vm
