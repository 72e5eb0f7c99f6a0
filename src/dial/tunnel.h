// The tunnel through a proxy to a peer, over a connection already open to
// the proxy: HTTP CONNECT (with Basic credentials) or SOCKS5 (with a user
// name and password). The peer's name goes to the proxy unresolved.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "dial/proxy.h"

namespace dial {

// Asks the proxy at the other end of `socket` (on an io_context no other
// thread runs) for a tunnel to host:port, done by `deadline` (the end of the
// connect limit `limit`, which connecting to the proxy used part of). The error says
// what the proxy answered ("the proxy answered 403 Forbidden", "SOCKS5:
// connection refused") without naming the proxy; the caller does.
base::Error OpenTunnel(boost::asio::ip::tcp::socket& socket, const ProxyURL& proxy, std::string_view host,
                       std::string_view port, std::chrono::nanoseconds limit,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace dial
