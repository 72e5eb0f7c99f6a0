// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The connection a port forward's SPDY session runs on, once upgraded: the
// API server's connection itself, or a WebSocket tunnel over it whose binary
// messages carry the same bytes. API servers since Kubernetes 1.30 accept the
// tunnel, and the hops in front of some servers (L7 proxies, ingress
// controllers, load balancers) pass a WebSocket upgrade where they refuse a
// SPDY one.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "dial/conn.h"
#include "kube/transport.h"

namespace kube {

// Why a tunnel did not open: the server's answer with another status than
// 101 (`refused`), or any other failure.
struct TunnelFailure {
  bool refused = false;
  base::Error error;
};

class ForwardLink {
 public:
  // The connection itself, upgraded to SPDY.
  explicit ForwardLink(std::unique_ptr<dial::Stream> conn);
  ~ForwardLink();
  ForwardLink(const ForwardLink&) = delete;
  ForwardLink& operator=(const ForwardLink&) = delete;

  // Opens a tunnel on `conn`, a connection to the server made on the loop
  // that will run the session: `GET target`, upgraded to WebSocket with the
  // subprotocol that tunnels SPDY carrying `protocol`, and the transport's
  // credentials. The server's answer is owed within the response-header
  // limit.
  [[nodiscard]] static std::expected<std::unique_ptr<ForwardLink>, TunnelFailure> OpenTunnel(
      std::unique_ptr<dial::Stream> conn, const Transport& transport, const std::string& target,
      std::string_view protocol);

  // Reads some bytes of the session. Reading a text message inside the
  // tunnel fails, as does its closing.
  boost::asio::awaitable<size_t> ReadSome(boost::asio::mutable_buffer buffer, boost::system::error_code& ec);
  // Writes `bytes` whole: inside the tunnel as one binary message. One read
  // and one write may be under way at a time.
  boost::asio::awaitable<void> Write(boost::asio::const_buffer bytes, boost::system::error_code& ec);
  // Closes the connection; the operations under way end with an error.
  void Close();

 private:
  struct Tunnel;

  std::unique_ptr<dial::Stream> conn_;
  // Refers to conn_: declared after it, so destroyed before it.
  std::unique_ptr<Tunnel> tunnel_;
};

}  // namespace kube
