// SPDX-License-Identifier: MIT
// One end of the proxy's socket: whole messages in, replies out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "proxy_messages.h"

namespace kvo::vm {

struct ProxyMessage {
  ProxyHeader header;
  std::array<std::uint8_t, MAX_PAYLOAD> payload{};
  unsigned descriptors = 0;  // how many came along (already closed)
};

class ProxyLink {
 public:
  explicit ProxyLink(int fd) : fd_(fd) {}
  ProxyLink(const ProxyLink&) = delete;
  ProxyLink& operator=(const ProxyLink&) = delete;
  ~ProxyLink();

  // The next message; descriptors it carries are closed, as nothing here uses guest RAM or
  // interrupts. On failure `error` says why (empty when the peer simply closed the socket).
  [[nodiscard]] std::optional<ProxyMessage> receive(std::string& error);
  // The reply every access waits for.
  [[nodiscard]] bool send_return(std::uint64_t value, std::string& error);

 private:
  bool read_exact(void* into, std::size_t size, std::string& error);
  int fd_;
};

}  // namespace kvo::vm
