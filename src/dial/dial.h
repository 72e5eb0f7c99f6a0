// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Opening a TCP connection to a host and port: directly (the name resolved,
// dial/resolve.h, then each address in turn within the connect limit) or
// through a proxy (dial/proxy.h, dial/tunnel.h), which may itself be reached
// over TLS (dial/conn.h). Every client that reaches a peer over TCP dials
// through here, and a local peer's Unix socket is connected here too.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include "base/limits.h"
#include "dial/conn.h"
#include "dial/proxy.h"
#include "dial/resolve.h"

namespace dial {

// Why a dial failed, for the caller to word in its own message.
struct Failure {
  enum class Step { resolve, connect, proxy };
  Step step;
  // The last address's failure (asio::error::timed_out past the limit);
  // empty when the name did not resolve.
  boost::system::error_code code;
  // As users read it: "Connection refused", "timed out after 30s waiting
  // for the connection"; a proxy's failures name the proxy, its password
  // left out ("proxy http://ops:xxxxx@proxy.test:3128: the proxy answered 407
  // Proxy Authentication Required").
  std::string reason;
};

// Connects `conn` (on an io_context that no other thread runs; whatever it
// held is closed first) to host:port, through `proxy` when there is one. Each
// address is given `limit` to accept, and so is the name lookup; the last
// address's failure is reported. Through a proxy, the connection to it, the
// TLS handshake with it (an https proxy) and the tunnel together end within
// `limit`. The socket sends without delay (TCP_NODELAY).
//
// `tls` holds the TLS settings of the connection being made, as Go programs
// use them for an https proxy: its authorities verify the proxy (for the
// proxy's name or address, also sent for server name indication), its
// verification mode applies, and its client certificate is offered; `conn`
// keeps it for as long as the proxy's session. Without one the system's
// authorities verify the proxy.
[[nodiscard]] std::optional<Failure> Connect(Conn& conn, std::string_view host, std::string_view port,
                                             base::Limit limit, const std::optional<ProxyURL>& proxy,
                                             std::shared_ptr<boost::asio::ssl::context> tls = {},
                                             const NameFiles& files = {});

// Connects `socket` to the Unix socket at `path` within `limit`.
[[nodiscard]] std::optional<Failure> ConnectLocal(boost::asio::local::stream_protocol::socket& socket,
                                                  const std::string& path, base::Limit limit);

}  // namespace dial
