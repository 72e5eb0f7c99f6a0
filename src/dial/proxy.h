// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Proxies on the way to a peer: which one a connection takes, chosen as Go
// programs choose it (net/http's ProxyFromEnvironment, or a URL the caller
// was configured with), and the tunnel through it (dial/tunnel.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.h"

namespace dial {

// A proxy server as its URL names it.
struct ProxyURL {
  enum class Scheme { http, https, socks5, socks5h };
  Scheme scheme = Scheme::http;
  std::string host;  // without IPv6 brackets
  std::string port;  // decimal; the scheme's default when the URL names none
  std::string username;
  std::string password;
  bool hasPassword = false;

  // The URL with its password, if any, replaced by "xxxxx", for messages.
  std::string Redacted() const;
};

// Parses a proxy URL with one of the schemes above; a value without a scheme
// (or with one of no proxy's) is taken as an http proxy's address, as Go
// programs take it. The error says why, without the value's password.
base::Result<ProxyURL> ParseProxyURL(std::string_view text);

// Whether the connection a proxy is chosen for carries TLS: HTTPS_PROXY
// serves those, HTTP_PROXY plain ones.
enum class Security { plain, tls };

// The proxy variables of an environment: HTTPS_PROXY, HTTP_PROXY and
// NO_PROXY, each in upper case before lower case. A proxy value that does not
// parse is no proxy, as Go programs have it.
class ProxyEnvironment {
 public:
  // No proxy for anything.
  ProxyEnvironment() = default;
  ProxyEnvironment(std::string_view httpProxy, std::string_view httpsProxy, std::string_view noProxy);
  // The process's own variables as they are now. Read where a client is
  // built, and handed to it.
  static ProxyEnvironment FromProcess();

  // The proxy for a connection to host:port, or none: never for localhost
  // or a loopback address, nor for what NO_PROXY names (host names,
  // ".domain" and "domain" suffixes, "*.domain", IP addresses, CIDR blocks,
  // any of them with ":port", and "*").
  std::optional<ProxyURL> For(Security security, std::string_view host, std::string_view port) const;

 private:
  struct Exception {
    enum class Kind { domain, address, network } kind;
    std::string domain;  // ".example.test"
    bool matchesBareDomain = false;  // "example.test" itself too
    boost::asio::ip::address address;
    unsigned prefixLength = 0;
    std::string port;  // empty: any
  };
  bool bypasses(std::string_view host, std::string_view port) const;

  std::optional<ProxyURL> http_;
  std::optional<ProxyURL> https_;
  bool bypassAll_ = false;
  std::vector<Exception> exceptions_;
};

}  // namespace dial
