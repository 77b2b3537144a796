// SPDX-License-Identifier: MIT
// The service's single entry point: decodes a message code and runs its handler.
#pragma once

#include <cstdint>

#include "service_request.h"

namespace kvo::service {

// Serves one request in place; the outcome is request.status. Always returns 1.
std::uint32_t dispatch_request(std::uint32_t connection, std::uint32_t message,
                               ServiceRequest* request, std::uint32_t size);

}  // namespace kvo::service
