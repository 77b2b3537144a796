// SPDX-License-Identifier: MIT
// Fuzz target: any message code and request bytes against the service on the simulated bench.
#include <cstring>

#include "dispatcher.h"
#include "fuzz_support.h"
#include "kvo_library.h"
#include "platform.h"
#include "sim/sim_machine.h"

namespace {

void start_once() {
  static bool started = [] {
    const auto& folder = kvo::fuzz::private_bench();
    auto loaded = kvo::sim::load_machine_file(folder / "bench.toml");
    if (!loaded.desc) std::abort();
    for (auto& d : loaded.desc->devices) {
      if (d.eeprom) d.eeprom->persist = false;
    }
    kvo::platform::set_current_platform(kvo::sim::build_machine(*loaded.desc));
    kvo::DeviceLocator key = kvo::wildcard_locator();
    return kvo::find_device(&key, 0) == kvo::STATUS_SUCCESS;
  }();
  if (!started) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_once();
  if (size < 4) return 0;
  std::uint32_t message = 0;
  std::memcpy(&message, data, 4);
  kvo::ServiceRequest request{};
  std::memcpy(&request, data + 4, std::min(size - 4, sizeof request));
  // Requests name devices of the bench most of the time, so the handlers get past the lookup.
  if ((message >> 16) & 1) {
    request.locator.bus = static_cast<std::uint8_t>(request.locator.bus % 8);
    request.locator.slot = static_cast<std::uint8_t>(request.locator.slot % 4);
    request.locator.function = 0;
  }
  // The page messages read and write the caller's buffer that the payload names: give them one
  // that holds what the request's count may make them move.
  static std::uint8_t page[256];
  const std::uint32_t code = message & 0xFFFF;
  if (code == kvo::MSG_EEPROM_WRITE_PAGE || code == kvo::MSG_EEPROM_READ_PAGE) {
    const auto buffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(page));
    std::memcpy(request.payload + kvo::BLOCK_BUFFER_OFFSET, &buffer, sizeof buffer);
  }
  (void)kvo::service::dispatch_request(0, message & 0xFFFF, &request, kvo::REQUEST_SIZE);
  return 0;
}
