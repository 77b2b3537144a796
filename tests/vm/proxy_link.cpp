// SPDX-License-Identifier: MIT
// Reading the proxy's messages with their descriptors, and writing its replies.
#include "proxy_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvo::vm {
namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Closes every descriptor a control message carried.
unsigned close_descriptors(msghdr& message) {
  unsigned count = 0;
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
       control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the control header as well; taking it off leaves the descriptor bytes. Two
    // descriptors of 4 bytes leave 8, and the loop visits offsets 0 and 4.
    const std::size_t bytes = control->cmsg_len - CMSG_LEN(0);
    for (std::size_t at = 0; at + sizeof(int) <= bytes; at += sizeof(int)) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(control) + at, sizeof fd);
      // The kernel has already installed each descriptor in this process, so one left open would
      // leak with every such message.
      close(fd);
      ++count;
    }
  }
  return count;
}

}  // namespace

ProxyLink::~ProxyLink() {
  close(fd_);
}

// Loops because a stream socket may return less than was asked for. Here end of stream is an
// error, since the message has already begun; a size of 0 succeeds without reading.
bool ProxyLink::read_exact(void* into, std::size_t size, std::string& error) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    const ssize_t got = read(fd_, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = system_error("read");
      return false;
    }
    if (got == 0) {
      error = "the socket closed inside a message";
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<ProxyMessage> ProxyLink::receive(std::string& error) {
  ProxyMessage message;
  // Only the header is asked for, so the payload stays in the stream for read_exact, whose plain
  // read could not collect descriptors.
  iovec part{&message.header, sizeof message.header};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS)];
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  error.clear();
  // End of stream before the first header byte is a normal close, so error stays empty.
  if (got == 0) return std::nullopt;
  if (got < 0) {
    error = system_error("recvmsg");
    return std::nullopt;
  }
  message.descriptors = close_descriptors(header);
  const auto rest = static_cast<std::size_t>(got);
  // The header itself may arrive in pieces: if 10 of its 16 bytes came, the other 6 are read here.
  if (rest < sizeof message.header &&
      !read_exact(reinterpret_cast<std::uint8_t*>(&message.header) + rest,
                  sizeof message.header - rest, error)) {
    return std::nullopt;
  }
  // This must come before the payload is read: the size is the peer's word, and the payload array
  // holds only MAX_PAYLOAD bytes.
  if (message.header.payload_size > MAX_PAYLOAD) {
    error = "a payload of " + std::to_string(message.header.payload_size) + " bytes";
    return std::nullopt;
  }
  if (!read_exact(message.payload.data(), message.header.payload_size, error)) return std::nullopt;
  return message;
}

bool ProxyLink::send_return(std::uint64_t value, std::string& error) {
  struct {
    ProxyHeader header;
    ProxyReturn payload;
  } reply{{static_cast<std::int32_t>(ProxyCommand::ret), 0, sizeof(ProxyReturn)}, {value}};
  // The struct is sent as raw bytes, so padding between header and value would shift the value on
  // the wire; 16 and 8 bytes must make exactly 24.
  static_assert(sizeof reply == sizeof(ProxyHeader) + sizeof(ProxyReturn));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
  std::size_t left = sizeof reply;
  while (left > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. A partial send
    // moves the pointer on and the loop sends the rest.
    const ssize_t put = send(fd_, bytes, left, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = system_error("send");
      return false;
    }
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace kvo::vm
