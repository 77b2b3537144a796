// SPDX-License-Identifier: MIT
// The tracing decorator: every platform operation is also written as one line to a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "file_identity.h"
#include "forwarding_platform.h"
#include "printable_text.h"

namespace kvo::platform {
namespace {

// Whether `path` names a place inside the folder `folder` (which need not exist yet), once
// links and dots are resolved.
bool lies_within(const std::string& path, const std::string& folder) {
  std::error_code ignored;
  // weakly_canonical resolves the part of the path that exists and tidies the rest as text, which
  // is why a folder still to be created can be compared.
  const auto place = [&ignored](const std::string& p) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ignored), ignored);
  };
  const std::filesystem::path inner = place(path);
  const std::filesystem::path outer = place(folder);
  // Compares whole path parts, not characters: "/a/cap2/t" is not inside "/a/cap", since "cap2"
  // differs from "cap", while "/a/cap/t" matches both parts and has "t" left over.
  auto at = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // the empty last part of "dir/"
    if (at == inner.end() || *at != part) return false;
    ++at;
  }
  // A part must remain after the folder's own, so the folder itself does not count as inside.
  return at != inner.end();
}

// Traces the configuration, port, memory, ACPI, wait and function-list operations; every
// other one passes on through ForwardingPlatform untouched.
class TracingPlatform final : public ForwardingPlatform {
 public:
  // The trace file is opened (and emptied) once the run may start, or at the first line.
  TracingPlatform(std::unique_ptr<Platform> inner, std::string path)
      : ForwardingPlatform(std::move(inner)), path_(std::move(path)) {}
  ~TracingPlatform() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    // The wrapped platform acts first because the line records the outcome: the value on success,
    // the BIOS code otherwise. The caller gets that code unchanged.
    const std::uint8_t code = inner().bios_read_config_dword(bus, devfn, reg, value);
    if (code == BIOS_SUCCESSFUL) {
      line("cfg R %s 0x%03x -> 0x%08" PRIx32, location(bus, devfn).c_str(), reg, value);
    } else {
      line("cfg R %s 0x%03x fail 0x%02x", location(bus, devfn).c_str(), reg, code);
    }
    return code;
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    const std::uint8_t code = inner().bios_write_config_dword(bus, devfn, reg, value);
    if (code == BIOS_SUCCESSFUL) {
      line("cfg W %s 0x%03x <- 0x%08" PRIx32, location(bus, devfn).c_str(), reg, value);
    } else {
      line("cfg W %s 0x%03x <- 0x%08" PRIx32 " fail 0x%02x", location(bus, devfn).c_str(), reg,
           value, code);
    }
    return code;
  }
  std::uint32_t io_read_32(std::uint16_t port) override {
    const std::uint32_t value = inner().io_read_32(port);
    line("io R 0x%04x -> 0x%08" PRIx32, port, value);
    return value;
  }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    inner().io_write_32(port, value);
    line("io W 0x%04x <- 0x%08" PRIx32, port, value);
  }
  PhysWindow map_physical_window(std::uint64_t address) override {
    const PhysWindow window = inner().map_physical_window(address);
    // Later accesses carry only the window, so its physical address is kept here for their trace
    // lines. Mapping the same window value again replaces the address.
    addresses_[window] = address;
    return window;
  }
  PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                 std::uint64_t address) override {
    const PhysWindow window = inner().map_register_window(bus, devfn, index, address);
    addresses_[window] = address;
    return window;
  }
  std::uint32_t window_read(PhysWindow window, unsigned width) override {
    const std::uint32_t value = inner().window_read(window, width);
    // A window with no recorded address is entered here with address 0 and traced as such.
    const std::uint64_t address = addresses_[window];
    // The value is padded to two hex digits per unit of width: width 2 and value 0xab print "mem
    // R2 ... -> 0x00ab". The * takes an int, hence the cast.
    line("mem R%u 0x%016" PRIx64 " -> 0x%0*" PRIx32 "%s", width, address,
         static_cast<int>(width * 2), value, route_suffix(address).c_str());
    return value;
  }
  void window_write(PhysWindow window, std::uint32_t value, unsigned width) override {
    inner().window_write(window, value, width);
    const std::uint64_t address = addresses_[window];
    line("mem W%u 0x%016" PRIx64 " <- 0x%0*" PRIx32 "%s", width, address,
         static_cast<int>(width * 2), value, route_suffix(address).c_str());
  }
  void release_physical_window(PhysWindow window) override {
    // Forgets the address along with the window, so the map holds no entry for a released one.
    addresses_.erase(window);
    inner().release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    auto table = inner().acpi_table(signature);
    // A string_view need not end in a null character, so the length is passed as the precision.
    line("acpi %.*s -> %s", static_cast<int>(signature.size()), signature.data(),
         table ? "found" : "none");
    return table;
  }
  void delay_us(std::uint64_t microseconds) override {
    inner().delay_us(microseconds);
    line("wait %" PRIu64, microseconds);
  }

  std::optional<std::string> refuse_start(const std::vector<std::string>& run_files,
                                          const std::vector<std::string>& run_folders) override {
    // The wrapped platform decides first. Opening the trace empties it, so a run refused there
    // leaves an existing trace file as it was.
    if (auto refusal = inner().refuse_start(run_files, run_folders)) return refusal;
    if (auto refusal = trace_refusal(run_files, run_folders)) return platform::printable(*refusal);
    return std::nullopt;
  }

  // Why the trace file cannot serve this run, or nothing once it is open.
  std::optional<std::string> trace_refusal(const std::vector<std::string>& run_files,
                                           const std::vector<std::string>& run_folders) {
    // Both path checks must come before open_trace(), whose O_TRUNC would otherwise destroy the
    // contents of a file the run needs.
    for (const std::string& folder : run_folders) {
      if (!folder.empty() && lies_within(path_, folder)) {
        return "ERROR: Trace file \"" + path_ + "\" is inside the capture folder \"" + folder +
               "\"";
      }
    }
    std::vector<std::string> files = run_files;
    // Files the wrapped platform reports as its own are protected in the same way as the run's
    // files.
    for (std::string& file : inner().own_files()) files.push_back(std::move(file));
    for (const std::string& file : files) {
      if (!file.empty() && same_file(path_, file)) {
        return "ERROR: Trace file \"" + path_ + "\" is the same file as \"" + file + "\"";
      }
    }
    if (!open_trace()) {
      return "ERROR: Trace file \"" + path_ + "\" cannot be opened (" + std::strerror(errno) + ")";
    }
    return std::nullopt;
  }

  std::vector<std::string> finish() override {
    std::vector<std::string> lines = inner().finish();
    // Flushing brings out errors still hidden by buffering, and ferror catches those of earlier
    // writes. reported_ is tested last, so each call still flushes but the warning appears at most
    // once.
    if (out_ != nullptr && (std::fflush(out_) != 0 || std::ferror(out_) != 0) && !reported_) {
      reported_ = true;
      lines.push_back(platform::printable("WARNING: Trace file \"" + path_ +
                                          "\" could not be written; the trace is incomplete"));
    }
    return lines;
  }

  std::vector<PciFunction> pci_functions() override {
    std::vector<PciFunction> functions = inner().pci_functions();
    line("pci functions -> %zu", functions.size());
    return functions;
  }

 private:
  // " [route]" where the platform names one, else nothing.
  std::string route_suffix(std::uint64_t address) {
    // Without an open trace the line would be dropped anyway, so the route is not looked up.
    if (out_ == nullptr) return {};
    const std::string route = inner().physical_route(address);
    return route.empty() ? route : " [" + route + "]";
  }

  static std::string location(std::uint8_t bus, std::uint8_t devfn) {
    char text[16];
    // devfn holds the device in its upper five bits and the function in the lower three: bus 2
    // with devfn 0x0a gives "02:01.2".
    std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, devfn >> 3, devfn & 7);
    return text;
  }

  // Creates or empties the trace; a FIFO without a reader is refused rather than waited on.
  bool open_trace() {
    // Set before the attempt, so after a failure line() does not try to open the file again for
    // every access.
    opened_ = true;
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, instead of
    // blocking.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Blocking mode is restored for the writes themselves; otherwise a full FIFO would make them
    // fail rather than wait for the reader.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out_ = fdopen(fd, "w");
    // A failed fdopen leaves the descriptor with the caller; after success, fclose in the
    // destructor closes it too.
    if (out_ == nullptr) close(fd);
    return out_ != nullptr;
  }

  // Writes one formatted line and adds the newline itself. The attribute counts the hidden this as
  // argument 1, so the format is 2 and the values start at 3.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Covers operations traced before refuse_start has opened the file. If opening fails, lines
    // are dropped and the operations carry on.
    if (!opened_) (void)open_trace();
    if (out_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
    std::fputc('\n', out_);
  }

  std::string path_;
  bool opened_ = false;    // open_trace() was tried
  bool reported_ = false;  // the write failure was reported
  std::FILE* out_ = nullptr;
  // Physical address of each mapped window, filled by the two map methods and read by window_read
  // and window_write.
  std::unordered_map<PhysWindow, std::uint64_t> addresses_;
};

}  // namespace

std::unique_ptr<Platform> make_tracing_platform(std::unique_ptr<Platform> inner,
                                                const std::string& path) {
  // Takes over the wrapped platform; the trace file is not touched yet.
  return std::make_unique<TracingPlatform>(std::move(inner), path);
}

}  // namespace kvo::platform
