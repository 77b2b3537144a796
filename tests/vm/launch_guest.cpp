// SPDX-License-Identifier: MIT
// kvo-vm-launch: connects to chip servers and runs a program (QEMU) that inherits the
// connections as the descriptors its x-pci-proxy-dev devices name.
//
//   kvo-vm-launch [--fd N=SOCKET]... -- PROGRAM ARGS...
//
// Each SOCKET is tried for up to 10 s (its server may still be starting).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int CONNECT_TRIES = 200;  // every 50 ms: 10 s in all
constexpr long CONNECT_PAUSE_NS = 50'000'000;

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "kvo-vm-launch: %s\n", line.c_str());
  std::exit(125);
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int attempt = 0; attempt < CONNECT_TRIES; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    timespec pause{0, CONNECT_PAUSE_NS};
    nanosleep(&pause, nullptr);
  }
  fail("no chip server answers on " + path);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--fd") != 0 || i + 1 >= argc)
      fail("usage: --fd N=SOCKET ... -- PROGRAM");
    const std::string pairing = argv[++i];
    const auto equals = pairing.find('=');
    if (equals == std::string::npos) fail("not N=SOCKET: " + pairing);
    const int wanted = std::atoi(pairing.substr(0, equals).c_str());
    if (wanted < 3) fail("descriptor below 3: " + pairing);
    const int fd = connect_to(pairing.substr(equals + 1));
    if (fd != wanted) {
      if (dup2(fd, wanted) < 0) fail(std::string("dup2: ") + std::strerror(errno));
      close(fd);
    }
  }
  if (i + 1 >= argc) fail("no program after --");
  execvp(argv[i + 1], argv + i + 1);
  fail(std::string("cannot run ") + argv[i + 1] + ": " + std::strerror(errno));
}
