// SPDX-License-Identifier: MIT
// The current platform and the machine without devices.
#include "platform.h"

#include <chrono>
#include <thread>

namespace kvo::platform {
namespace {

class EmptyPlatform final : public BasicPlatform {
 public:
  std::uint8_t bios_read_config_dword(std::uint8_t, std::uint8_t, std::uint16_t reg,
                                      std::uint32_t& value) override {
    if (reg % 4 != 0 || reg > 0xFC) return BIOS_BAD_REGISTER_NUMBER;
    value = 0xFFFFFFFF;
    return BIOS_SUCCESSFUL;
  }
  std::uint8_t bios_write_config_dword(std::uint8_t, std::uint8_t, std::uint16_t reg,
                                       std::uint32_t) override {
    return (reg % 4 != 0 || reg > 0xFC) ? BIOS_BAD_REGISTER_NUMBER : BIOS_SUCCESSFUL;
  }
  std::uint32_t io_read_32(std::uint16_t) override { return 0xFFFFFFFF; }
  void io_write_32(std::uint16_t, std::uint32_t) override {}
  PhysWindow map_physical_window(std::uint64_t address) override { return address; }
  std::uint32_t window_read(PhysWindow, unsigned width) override {
    return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
  }
  void window_write(PhysWindow, std::uint32_t, unsigned) override {}
  void release_physical_window(PhysWindow) override {}
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view) override {
    return std::nullopt;
  }
  std::uint64_t now_us() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void delay_us(std::uint64_t microseconds) override {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
  std::vector<std::string> warnings() override { return {}; }
};

std::unique_ptr<Platform>& current_slot() {
  // Built on first use, so it is ready even for a caller that runs during static initialisation.
  static std::unique_ptr<Platform> slot;
  return slot;
}

}  // namespace

Platform& current_platform() {
  auto& slot = current_slot();
  if (!slot) slot = make_empty_platform();
  return *slot;
}

void set_current_platform(std::unique_ptr<Platform> platform) {
  current_slot() = std::move(platform);
}

void reset_current_platform() {
  current_slot().reset();
}

std::unique_ptr<Platform> make_empty_platform() {
  return std::make_unique<EmptyPlatform>();
}

}  // namespace kvo::platform
