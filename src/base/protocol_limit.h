// Time limits for the steps of a connection where the peer owes an answer at
// the protocol level (connecting, the TLS handshake, the response headers, a
// ping). There is no limit on how long a whole call may take.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace base {

// A protocol time limit. Tests that wait for one to pass set
// VELCTL_INTERNAL_TIME_DIVISOR (an internal variable, not an option) to divide
// every such limit, so that they run in a fraction of the time.
inline std::chrono::nanoseconds ProtocolLimit(std::chrono::nanoseconds limit) {
  if (const char* divisor = std::getenv("VELCTL_INTERNAL_TIME_DIVISOR")) {
    long d = std::strtol(divisor, nullptr, 10);
    if (d > 1) return limit / d;
  }
  return limit;
}

// "timed out after 1m0s waiting for the response headers"
inline std::string TimedOut(std::chrono::nanoseconds limit, std::string_view waitingFor) {
  return "timed out after " + FormatDuration(limit.count()) + " waiting for " + std::string(waitingFor);
}

}  // namespace base
