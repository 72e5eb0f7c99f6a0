// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The port forwarder: one SPDY/3.1 connection to a pod's "portforward"
// sub-resource (or a WebSocket tunnel carrying it, kube/forward_link.h), and
// a local listener whose every accepted connection is carried over a pair of
// streams (an error stream and a data stream) to the pod's port. Internal to
// the kube module; the connector is its user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "base/error.h"
#include "dial/conn.h"
#include "kube/transport.h"

namespace kube {

class ForwardSession;

class Forwarder {
 public:
  // Upgrades a connection to the pod's port-forward endpoint, then listens on
  // the loopback addresses at `localPort` (0: any free port). Blocks until
  // the forward is ready or has failed; once ready it runs on a background
  // thread, on `io`, until Close. The upgrade goes on `kept` when given (an
  // open connection to the API server made on `io`), and on a new connection
  // when there is none or the server closed it before answering. A refused
  // upgrade is tried again as a WebSocket tunnel, on a new connection.
  static base::Result<std::unique_ptr<Forwarder>> Start(std::unique_ptr<boost::asio::io_context> io,
                                                        std::unique_ptr<dial::Stream> kept, const Transport& transport,
                                                        const std::string& namespaceName, const std::string& pod,
                                                        uint16_t localPort, uint16_t remotePort);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The port the local listener is bound to.
  uint16_t LocalPort() const { return localPort_; }
  // Stops listening, ends the carried connections and the SPDY connection,
  // and waits for the background thread. Safe to call more than once.
  void Close();

 private:
  explicit Forwarder(std::unique_ptr<boost::asio::io_context> io) : io_(std::move(io)) {}

  // First, so that it outlives the sockets made on it.
  std::unique_ptr<boost::asio::io_context> io_;
  std::shared_ptr<ForwardSession> session_;
  std::thread thread_;
  uint16_t localPort_ = 0;
};

}  // namespace kube
