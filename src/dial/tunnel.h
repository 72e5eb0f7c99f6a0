// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The tunnel through a proxy to a peer, over a connection already open to
// the proxy: HTTP CONNECT (with Basic credentials), inside a TLS session
// with the proxy for an https proxy, or SOCKS5 (with a user name and
// password). The peer's name goes to the proxy unresolved.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "base/error.h"
#include "dial/conn.h"
#include "dial/proxy.h"

namespace dial {

// Asks the proxy at the other end of `conn` (on an io_context no other
// thread runs) for a tunnel to host:port, done by `deadline` (the end of the
// connect limit `limit`, which connecting to the proxy used part of). An
// https proxy is first greeted with TLS under the settings of `tls` (the
// system's authorities when null; dial::Connect says how they are used), and
// `conn` keeps that session and its settings. The error says what went wrong ("the proxy
// answered 403 Forbidden", "SOCKS5: connection refused", "TLS handshake with
// the proxy failed: ...") without naming the proxy; the caller does.
[[nodiscard]] base::Error OpenTunnel(Conn& conn, const ProxyURL& proxy, std::string_view host, std::string_view port,
                                     std::chrono::nanoseconds limit, std::chrono::steady_clock::time_point deadline,
                                     std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace dial
