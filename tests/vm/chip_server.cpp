// SPDX-License-Identifier: MIT
// kvo-chip-server: serves one function of a machine file to a QEMU guest through the
// x-pci-proxy-dev socket, with the bench's own models, until the guest lets go of it.
//
//   kvo-chip-server --machine FILE --function BB:SS.F --socket PATH [--slow-us N]
//
// Listens on PATH (a UNIX stream socket, created anew), takes one connection, answers its
// messages and, when the peer closes it or on SIGTERM/SIGINT, writes the EEPROM image back.
// --slow-us adds a host delay to every BAR access (a save then runs long enough to pull the
// device out under it).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "proxy_link.h"
#include "served_function.h"
#include "sim/sim_machine.h"

namespace {

using kvo::vm::ProxyCommand;

// Set by the signal handler and polled by the accept loop, the delay loop and the message loop.
// Zero means no signal has come, as signal numbers start at 1.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop(int signal) {
  stop_signal = signal;
}

struct Options {
  std::string machine;
  std::string function;
  std::string socket;
  long slow_us = 0;
};

std::string label;  // "chip-server 02:00.0", the start of every line this program prints

void say(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", label.c_str(), line.c_str());
}

// Exits without unwinding, so main's local objects are not destroyed; whatever must reach the disk
// has to be flushed before this is called.
[[noreturn]] void fail(const std::string& line) {
  say(line);
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  // Options are taken as name and value pairs. The bound keeps argv[i + 1] valid, so a last name
  // without a value is not looked at here; the argc test below catches it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--machine") {
      options.machine = value;
    } else if (name == "--function") {
      options.function = value;
    } else if (name == "--socket") {
      options.socket = value;
    } else if (name == "--slow-us") {
      // Text that is not a number gives 0, and pause_us treats 0 and negative values as no delay.
      options.slow_us = std::strtol(value.c_str(), nullptr, 10);
    } else {
      fail("unknown option " + name);
    }
  }
  // The program name plus whole pairs makes argc odd: three pairs give 7, while a stray eighth
  // argument makes it even and is refused.
  if (argc % 2 == 0 || options.machine.empty() || options.function.empty() ||
      options.socket.empty()) {
    fail("usage: kvo-chip-server --machine FILE --function BB:SS.F --socket PATH [--slow-us N]");
  }
  return options;
}

kvo::sim::Location parse_location(const std::string& text) {
  unsigned bus = 0, slot = 0, function = 0;
  char end = 0;
  // The final %c detects trailing text. "02:00.0" converts exactly 3 fields, "02:00.0x" converts 4
  // and "02:00" only 2, so both of those are refused. Two hex digits can reach 0xFF, hence the
  // separate slot limit.
  if (std::sscanf(text.c_str(), "%2x:%2x.%1x%c", &bus, &slot, &function, &end) != 3 ||
      slot > 0x1F || function > 7) {
    fail("not a function address: " + text);
  }
  return {static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(slot),
          static_cast<std::uint8_t>(function)};
}

// Listens on `path` and returns the first connection.
int accept_one(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below also needs room for
  // the terminating NUL.
  if (path.size() >= sizeof address.sun_path) fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind fails if the path already exists, so a socket file left by an earlier run has to go
  // first.
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    fail("cannot listen on " + path + ": " + std::strerror(errno));
  }
  // An interrupted accept is retried unless a stop signal caused it; then peer stays negative and
  // the message below tells the two endings apart.
  int peer = -1;
  do {
    peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (peer < 0 && errno == EINTR && stop_signal == 0);
  // One connection is all this process serves. Closing the listener and removing its path turns
  // later clients away and leaves the accepted connection untouched.
  close(listener);
  unlink(path.c_str());
  if (peer < 0) fail(stop_signal != 0 ? "stopped before QEMU connected" : "accept failed");
  return peer;
}

void pause_us(long microseconds) {
  if (microseconds <= 0) return;
  // Splits the delay into seconds and nanoseconds: 1,500,000 us becomes 1 s and 500,000,000 ns,
  // which keeps the second field below one second as nanosleep requires.
  timespec wait{microseconds / 1'000'000, microseconds % 1'000'000 * 1000};
  // nanosleep writes the unslept time back into wait, so an interrupted pause resumes with the
  // remainder instead of starting over. A stop signal cuts it short.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR && stop_signal == 0) {
  }
}

// Copies the bytes out rather than casting the buffer, which need not be aligned for Payload.
// Callers check the received size with expect first; otherwise the missing fields would read as
// the buffer's zeros.
template <typename Payload>
Payload payload_of(const kvo::vm::ProxyMessage& message) {
  Payload payload{};
  std::memcpy(&payload, message.payload.data(), sizeof payload);
  return payload;
}

// Answers one message; false when it cannot be answered.
bool answer(const kvo::vm::ProxyMessage& message, kvo::vm::ServedFunction& served,
            kvo::vm::ProxyLink& link, const Options& options, std::string& error) {
  using kvo::vm::BarAccess;
  using kvo::vm::ConfigAccess;
  const auto command = static_cast<ProxyCommand>(message.header.command);
  // Sets a minimum only: a longer payload is accepted and its extra bytes are ignored. On a short
  // one, error is filled in and the caller returns false, which ends main's loop.
  const auto expect = [&](std::size_t size) {
    if (message.header.payload_size >= size) return true;
    error = "command " + std::to_string(message.header.command) + " with a payload of " +
            std::to_string(message.header.payload_size) + " bytes";
    return false;
  };
  switch (command) {
    // The peer waits for no answer to these two, so a reply sent here would be taken for the
    // answer to its next access.
    case ProxyCommand::sync_sysmem:
    case ProxyCommand::set_irqfd:
      return true;  // descriptors already closed; no reply
    case ProxyCommand::config_read: {
      if (!expect(sizeof(ConfigAccess))) return false;
      const auto access = payload_of<ConfigAccess>(message);
      return link.send_return(
          served.config_read(access.offset, static_cast<unsigned>(access.length)), error);
    }
    case ProxyCommand::config_write: {
      if (!expect(sizeof(ConfigAccess))) return false;
      const auto access = payload_of<ConfigAccess>(message);
      served.config_write(access.offset, access.value, static_cast<unsigned>(access.length));
      // Writes are answered as well, with 0, because the peer waits for a return after every
      // access.
      return link.send_return(0, error);
    }
    case ProxyCommand::bar_read: {
      if (!expect(sizeof(BarAccess))) return false;
      const auto access = payload_of<BarAccess>(message);
      // The delay comes before the access, so the model is not touched until it has passed and the
      // guest waits throughout.
      pause_us(options.slow_us);
      return link.send_return(served.bar_read(access.address, access.size, access.memory == 1),
                              error);
    }
    case ProxyCommand::bar_write: {
      if (!expect(sizeof(BarAccess))) return false;
      const auto access = payload_of<BarAccess>(message);
      pause_us(options.slow_us);
      served.bar_write(access.address, access.value, access.size, access.memory == 1);
      return link.send_return(0, error);
    }
    case ProxyCommand::device_reset:
      served.reset();
      return link.send_return(0, error);
    // A return only travels from this side to the peer. Receiving one ends in the error below, as
    // does a number that matches no case.
    case ProxyCommand::ret:
      break;
  }
  error = "unexpected command " + std::to_string(message.header.command);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the options are parsed so that a usage error already carries a prefix; the
  // function's address is added once it is known.
  label = "chip-server";
  const Options options = parse_options(argc, argv);
  label += " " + options.function;
  struct sigaction stop {};
  stop.sa_handler = on_stop;  // no SA_RESTART: a blocked read returns and the loop ends
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // With SIGPIPE ignored, writing to a connection the peer has closed is reported as an error, and
  // the process lives on to flush the EEPROM image.
  std::signal(SIGPIPE, SIG_IGN);

  const kvo::sim::LoadResult loaded = kvo::sim::load_machine_file(options.machine);
  if (!loaded.desc) fail("machine file " + options.machine + ": " + loaded.error);
  std::unique_ptr<kvo::vm::ServedFunction> served;
  try {
    served =
        std::make_unique<kvo::vm::ServedFunction>(*loaded.desc, parse_location(options.function));
  } catch (const std::exception& error) {
    fail(error.what());
  }

  // The socket is opened only after the machine file has loaded and the function is built, so a
  // bad file or address fails before a client can connect. The link owns the descriptor and closes
  // it.
  kvo::vm::ProxyLink link(accept_one(options.socket));
  std::string error;
  while (stop_signal == 0) {
    const auto message = link.receive(error);
    // No message means either that the peer closed the socket, with error empty, or that receiving
    // failed, with error set. Both lead on to the flush.
    if (!message) break;
    if (!answer(*message, *served, link, options, error)) break;
  }
  // An error already recorded is kept, as it says more about the ending than the signal does.
  if (stop_signal != 0 && error.empty()) error = "stopped by signal " + std::to_string(stop_signal);
  // The result is held back until the counts are printed, so the summary appears even when the
  // write fails and the exit status is 1.
  const bool written = served->flush();
  const kvo::vm::ServedCounts& counts = served->counts();
  say("served " + std::to_string(counts.config_reads) + " config reads, " +
      std::to_string(counts.config_writes) + " config writes, " + std::to_string(counts.bar_reads) +
      " BAR reads, " + std::to_string(counts.bar_writes) + " BAR writes (" +
      std::to_string(counts.stray) + " outside the registers)" +
      (error.empty() ? "" : "; ended: " + error));
  if (!written) fail("the EEPROM image could not be written");
  return 0;
}
