// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The connection to a Kubernetes API server: dialled through dial (straight,
// or through a proxy), with TLS for https servers (authority, server name
// and client certificate from the RestConfig), and the request headers that
// carry the credentials. Every connection is a dial::Stream, so that HTTP
// and the SPDY session above it are written once for both schemes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "base/error.h"
#include "dial/conn.h"
#include "dial/proxy.h"
#include "kube/kubeconfig.h"

namespace kube {

// Everything needed to open authenticated connections to one API server:
// the settings, the proxy on the way and, for https, the TLS settings built
// from them, which every connection made keeps for as long as it lives.
class Transport {
 public:
  // Fails when the TLS material cannot be used (an unreadable authority,
  // client certificate or key, or a key that does not match). The proxy is
  // the kube config's, else the one `proxies` names for the server.
  static base::Result<Transport> New(RestConfig config, const dial::ProxyEnvironment& proxies);

  const RestConfig& Config() const { return config_; }

  // Connects to the server and completes the TLS handshake. Blocking, on
  // `io`, which no other thread runs.
  base::Result<std::unique_ptr<dial::Stream>> Connect(boost::asio::io_context& io) const;

  // Adds Host, User-Agent, the credentials and the impersonation to a
  // request.
  void Prepare(boost::beast::http::request<boost::beast::http::empty_body>& req) const;

  // The full request target for an API path ("/api/v1/...").
  std::string Target(const std::string& apiPath) const { return config_.pathPrefix + apiPath; }

 private:
  explicit Transport(RestConfig config) : config_(std::move(config)) {}

  RestConfig config_;
  // The kube config's proxy, else the environment's; none for a direct
  // connection.
  std::optional<dial::ProxyURL> proxy_;
  // The TLS settings: for an https server, and for an https proxy, which
  // they verify too (as the Go client has it) whatever the server's scheme.
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string authorization_;
};

// Reads the message of an API error answer: the "message" of a Status
// object, or a description of the status line when the body is not one. The
// body is read with httputil::ReadErrorBody, which tells whether it was `cut`.
std::string ErrorFromResponse(unsigned status, std::string_view reason, std::string_view body, bool cut = false);

// The header that carries one value of the impersonated user's extra field
// `key`: the key percent-encoded where it is no HTTP token (and at "%"), the
// name spelt as the Go client spells it ("Impersonate-Extra-Acme.com%2fteam").
std::string ImpersonateExtraHeader(std::string_view key);

}  // namespace kube
