// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The TLS settings of a client connection, built the one way for every peer
// velctl verifies: API servers, Docker daemons and proxies reached over TLS.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "base/error.h"

namespace tls {

// PEM text given as it is, or read from `file` (which messages then name).
struct Pem {
  std::string text;
  std::string file;

  bool empty() const { return text.empty() && file.empty(); }
};

struct ClientSettings {
  // Whether the peer's certificate is verified at all.
  bool verify = true;
  // The authorities that verify the peer; empty: the system's
  // (tls::LoadSystemRoots).
  Pem authority;
  // The client certificate chain and its key, offered when asked for.
  Pem certificate;
  Pem key;
};

// A client context for TLS 1.2 and later under `settings`. The name a
// connection expects of its peer is set on each connection
// (tls::ExpectPeer). The context is shared by the connections made with it,
// each of which keeps it for as long as its session. Fails when the material
// cannot be used: "unable to load the CA certificate "ca.pem": ...", "unable
// to load the client key: ...", "the client key does not match the client
// certificate".
[[nodiscard]] base::Result<std::shared_ptr<boost::asio::ssl::context>> NewClientContext(const ClientSettings& settings);

}  // namespace tls
