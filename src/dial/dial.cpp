// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "dial/dial.h"

#include <boost/asio/io_context.hpp>

#include "base/host_port.h"
#include "base/timed_io.h"
#include "dial/tunnel.h"

namespace dial {

namespace asio = boost::asio;

namespace {

Failure connectFailure(const boost::system::error_code& ec, std::chrono::nanoseconds limit) {
  std::string reason = ec == asio::error::timed_out ? base::TimedOut(limit, "the connection") : ec.message();
  return Failure{Failure::Step::connect, ec, std::move(reason)};
}

std::optional<Failure> connectDirect(asio::ip::tcp::socket& socket, std::string_view host, std::string_view portText,
                                     std::chrono::nanoseconds limit, const NameFiles& files) {
  const auto port = base::ParsePort(portText);
  if (!port) {
    return Failure{Failure::Step::connect, asio::error::invalid_argument, "invalid port " + std::string(portText)};
  }
  auto addresses = Resolve(host, limit, files);
  if (!addresses) return Failure{Failure::Step::resolve, {}, addresses.error().Message()};
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& address : *addresses) {
    if (socket.is_open()) socket.close();
    ec = base::RunWithin(
        io, limit,
        [&](auto handler) {
          socket.async_connect({address, *port}, std::move(handler));
        },
        [&] { socket.close(); });
    if (!ec) {
      boost::system::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      return std::nullopt;
    }
  }
  if (socket.is_open()) socket.close();
  return connectFailure(ec, limit);
}

}  // namespace

std::optional<Failure> Connect(Conn& conn, std::string_view host, std::string_view port, base::Limit limit,
                               const std::optional<ProxyURL>& proxy, std::shared_ptr<asio::ssl::context> tls,
                               const NameFiles& files) {
  conn.Reset();
  const auto length = limit.Length();
  if (!proxy) return connectDirect(conn.next_layer(), host, port, length, files);
  // The target's port is the proxy's to use; it is checked here all the same.
  if (!base::ParsePort(port)) {
    return Failure{Failure::Step::connect, asio::error::invalid_argument, "invalid port " + std::string(port)};
  }
  const auto deadline = std::chrono::steady_clock::now() + length;
  auto failed = connectDirect(conn.next_layer(), proxy->host, proxy->port, length, files);
  if (!failed) {
    if (auto err = OpenTunnel(conn, *proxy, host, port, length, deadline, std::move(tls))) {
      conn.Reset();
      failed = Failure{Failure::Step::proxy, {}, err.Message()};
    }
  }
  if (failed) {
    failed->step = Failure::Step::proxy;
    failed->reason = "proxy " + proxy->Redacted() + ": " + failed->reason;
  }
  return failed;
}

std::optional<Failure> ConnectLocal(asio::local::stream_protocol::socket& socket, const std::string& path,
                                    base::Limit limit) {
  const auto length = limit.Length();
  const asio::local::stream_protocol::endpoint endpoint(path);
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  const auto ec = base::RunWithin(
      io, length, [&](auto handler) { socket.async_connect(endpoint, std::move(handler)); }, [&] { socket.close(); });
  if (ec) return connectFailure(ec, length);
  return std::nullopt;
}

}  // namespace dial
