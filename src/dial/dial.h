// Opening a TCP connection to a host and port: the name resolved
// (dial/resolve.h), then each address in turn within the connect limit.
// Every client that reaches a peer over TCP dials through here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "dial/resolve.h"

namespace dial {

// Why a dial failed, for the caller to word in its own message.
struct Failure {
  enum class Step { resolve, connect };
  Step step;
  // The last address's failure (asio::error::timed_out past the limit);
  // empty when the name did not resolve.
  boost::system::error_code code;
  std::string reason;  // as users read it: "Connection refused", "timed out after 30s waiting for the connection"
};

// Connects `socket` (closed, on an io_context that no other thread runs) to
// host:port (a decimal port). Each address is given `limit` to accept, and so is the name
// lookup; the last address's failure is reported.
std::optional<Failure> Connect(boost::asio::ip::tcp::socket& socket, std::string_view host, std::string_view port,
                               std::chrono::nanoseconds limit, const NameFiles& files = {});

}  // namespace dial
