// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The time limits of velctl's connections, defined here once: where a peer
// owes an answer at the protocol level (connecting, the TLS handshake, the
// response headers, a ping, accepting a stream), how long a forward is given
// to close, and how long the controller is looked for. There is no limit on
// how long a whole call may take.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace base {

// "timed out after 1m0s waiting for the response headers"
inline std::string TimedOut(std::chrono::nanoseconds length, std::string_view waitingFor) {
  return "timed out after " + FormatDuration(length.count()) + " waiting for " + std::string(waitingFor);
}

// A limit on one step. A protocol limit is divided by
// VELCTL_INTERNAL_TIME_DIVISOR (an internal variable, not an option), so that
// tests that wait for one to pass run in a fraction of the time; the helpers
// that wait apply it, never their callers. A plain duration is a limit of
// exactly that length (what a test asks for, or what is left of a deadline).
class Limit {
 public:
  template <class Rep, class Period>
  constexpr Limit(std::chrono::duration<Rep, Period> length)  // NOLINT: a duration is a limit
      : nominal_(std::chrono::duration_cast<std::chrono::nanoseconds>(length)) {}

  // `nominal`, divided in tests, but never below `floor` (what a loaded
  // machine still answers in).
  static constexpr Limit Protocol(std::chrono::nanoseconds nominal,
                                  std::chrono::nanoseconds floor = std::chrono::nanoseconds::zero()) {
    Limit limit(nominal);
    limit.divided_ = true;
    limit.floor_ = floor;
    return limit;
  }

  // How long is waited.
  std::chrono::nanoseconds Length() const {
    if (!divided_) return nominal_;
    if (const char* divisor = std::getenv("VELCTL_INTERNAL_TIME_DIVISOR")) {
      const long d = std::strtol(divisor, nullptr, 10);
      if (d > 1) return std::max(nominal_ / d, floor_);
    }
    return nominal_;
  }
  // "timed out after 10s waiting for the TLS handshake", with the length waited.
  std::string TimedOut(std::string_view waitingFor) const { return base::TimedOut(Length(), waitingFor); }

 private:
  std::chrono::nanoseconds nominal_;
  std::chrono::nanoseconds floor_{0};
  bool divided_ = false;
};

namespace limits {

// To accept a connection, per address (and the name lookup before it), as
// the Kubernetes client and the docker command line dial; through a proxy,
// the tunnel too.
inline constexpr Limit kConnect = Limit::Protocol(std::chrono::seconds{30});
// For the TLS handshake with an API server or a Docker daemon.
inline constexpr Limit kTlsHandshake = Limit::Protocol(std::chrono::seconds{10});
// From the request sent to the response headers (an upgrade's answer too).
inline constexpr Limit kResponseHeader = Limit::Protocol(std::chrono::seconds{60});
// The port forward's health check, as the Kubernetes client's HTTP/2 one: a
// ping after this long without a frame, and this long to answer it.
inline constexpr Limit kPingInterval = Limit::Protocol(std::chrono::seconds{30});
inline constexpr Limit kPingReply = Limit::Protocol(std::chrono::seconds{15});
// For the API server to accept a pair of streams of a carried connection.
inline constexpr Limit kStreamReply = Limit::Protocol(std::chrono::seconds{30});
// For a closing forward to end its work, and then for its loop to run out
// of it, before the loop is stopped. Local work, so divided no further than
// a loaded machine still finishes it in.
inline constexpr Limit kCloseGrace = Limit::Protocol(std::chrono::seconds{2}, std::chrono::milliseconds{500});
// For a program velctl talks through (the ssh of an ssh:// Docker host) to
// end on its own once its streams are closed, before it is killed; the same
// floor, as a process ending is local work too.
inline constexpr Limit kChildEndGrace = Limit::Protocol(std::chrono::seconds{2}, std::chrono::milliseconds{500});
// For the controller's name lookup and its RPC connection, per target.
inline constexpr Limit kControllerLookup = Limit::Protocol(std::chrono::seconds{1}, std::chrono::milliseconds{500});
// The RPC channel's keepalive while a call is open: a ping at this interval
// and this long to answer it. Servers with the RPC library's default policy
// take a ping without data at most every 5 minutes and drop a client that
// pings faster ("too_many_pings"); the interval keeps a margin above that.
inline constexpr Limit kKeepaliveInterval = Limit::Protocol(std::chrono::seconds{330});
inline constexpr Limit kKeepaliveReply = Limit::Protocol(std::chrono::seconds{20}, std::chrono::milliseconds{250});

}  // namespace limits

}  // namespace base
