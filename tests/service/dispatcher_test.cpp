// SPDX-License-Identifier: MIT
// The dispatcher's message table: the version answer and the codes without a handler.
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "service.h"

namespace kvo::service {
namespace {

ServiceRequest patterned_request() {
  ServiceRequest r;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<std::uint8_t>(0x5A ^ i);
  return r;
}

TEST(Dispatcher, VersionMessageAnswers520AndLeavesStatus) {
  ServiceRequest r = patterned_request();
  const ServiceRequest before = r;
  EXPECT_EQ(dispatch_request(0, MSG_VERSION, &r, REQUEST_SIZE), 1u);
  EXPECT_EQ(r.param, 0x00050200u);
  EXPECT_EQ(r.status, before.status);
  r.param = before.param;
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST(Dispatcher, CodesWithoutHandlerAnswerUnsupportedAndTouchNothingElse) {
  // Unassigned codes, codes sent by placeholder-like operations, and codes above 42; the
  // high 16 bits of the message code are not decoded, so 0x10000 is message 0.
  for (std::uint32_t code : {1u, 18u, 19u, 20u, 21u, 22u, 25u, 26u, 27u, 28u, 43u, 100u, 65535u}) {
    ServiceRequest r = patterned_request();
    const ServiceRequest before = r;
    EXPECT_EQ(dispatch_request(0, code, &r, REQUEST_SIZE), 1u);
    EXPECT_EQ(r.status, STATUS_UNSUPPORTED) << code;
    r.status = before.status;
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << code;
  }
  ServiceRequest r = patterned_request();
  dispatch_request(0, 0x10000u | MSG_VERSION, &r, REQUEST_SIZE);
  EXPECT_EQ(r.param, 0x00050200u);
}

}  // namespace
}  // namespace kvo::service
