// The tracing decorator: every platform operation is also written as one line to a file.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "platform.h"

namespace kvo::platform {
namespace {

class TracingPlatform final : public Platform {
 public:
  TracingPlatform(std::unique_ptr<Platform> inner, std::FILE* out)
      : inner_(std::move(inner)), out_(out) {}
  ~TracingPlatform() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    const std::uint8_t code = inner_->bios_read_config_dword(bus, devfn, reg, value);
    if (code == BIOS_SUCCESSFUL) {
      line("cfg R %s 0x%03x -> 0x%08" PRIx32, location(bus, devfn).c_str(), reg, value);
    } else {
      line("cfg R %s 0x%03x fail 0x%02x", location(bus, devfn).c_str(), reg, code);
    }
    return code;
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    const std::uint8_t code = inner_->bios_write_config_dword(bus, devfn, reg, value);
    if (code == BIOS_SUCCESSFUL) {
      line("cfg W %s 0x%03x <- 0x%08" PRIx32, location(bus, devfn).c_str(), reg, value);
    } else {
      line("cfg W %s 0x%03x <- 0x%08" PRIx32 " fail 0x%02x", location(bus, devfn).c_str(), reg,
           value, code);
    }
    return code;
  }
  std::uint32_t io_read_32(std::uint16_t port) override {
    const std::uint32_t value = inner_->io_read_32(port);
    line("io R 0x%04x -> 0x%08" PRIx32, port, value);
    return value;
  }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    inner_->io_write_32(port, value);
    line("io W 0x%04x <- 0x%08" PRIx32, port, value);
  }
  PhysWindow map_physical_window(std::uint64_t address) override {
    const PhysWindow window = inner_->map_physical_window(address);
    addresses_[window] = address;
    return window;
  }
  std::uint32_t window_read(PhysWindow window, unsigned width) override {
    const std::uint32_t value = inner_->window_read(window, width);
    line("mem R%u 0x%016" PRIx64 " -> 0x%0*" PRIx32, width, addresses_[window],
         static_cast<int>(width * 2), value);
    return value;
  }
  void window_write(PhysWindow window, std::uint32_t value, unsigned width) override {
    inner_->window_write(window, value, width);
    line("mem W%u 0x%016" PRIx64 " <- 0x%0*" PRIx32, width, addresses_[window],
         static_cast<int>(width * 2), value);
  }
  void release_physical_window(PhysWindow window) override {
    addresses_.erase(window);
    inner_->release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    auto table = inner_->acpi_table(signature);
    line("acpi %.*s -> %s", static_cast<int>(signature.size()), signature.data(),
         table ? "found" : "none");
    return table;
  }
  std::uint64_t now_us() override { return inner_->now_us(); }
  void delay_us(std::uint64_t microseconds) override {
    inner_->delay_us(microseconds);
    line("wait %" PRIu64, microseconds);
  }
  std::vector<std::string> warnings() override { return inner_->warnings(); }
  std::vector<PciFunction> pci_functions() override {
    std::vector<PciFunction> functions = inner_->pci_functions();
    line("pci functions -> %zu", functions.size());
    return functions;
  }
  std::unique_ptr<DeviceClaim> claim_device(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->claim_device(bus, devfn);
  }
  bool flush() override { return inner_->flush(); }

 private:
  static std::string location(std::uint8_t bus, std::uint8_t devfn) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, devfn >> 3, devfn & 7);
    return text;
  }

  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (out_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
    std::fputc('\n', out_);
  }

  std::unique_ptr<Platform> inner_;
  std::FILE* out_;
  std::unordered_map<PhysWindow, std::uint64_t> addresses_;
};

}  // namespace

std::unique_ptr<Platform> make_tracing_platform(std::unique_ptr<Platform> inner,
                                                const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  return std::make_unique<TracingPlatform>(std::move(inner), out);
}

}  // namespace kvo::platform
