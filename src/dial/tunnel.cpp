// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "dial/tunnel.h"

#include <memory>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "base/timed_io.h"
#include "dial/resolve.h"
#include "tls/client.h"

namespace dial {

namespace asio = boost::asio;

namespace {

// The longest status line and headers taken from an HTTP proxy.
constexpr size_t kMaxProxyHeader = 16 * 1024;

// Reads and writes on the connection against one deadline for the whole
// tunnel.
class Exchange {
 public:
  Exchange(Conn& conn, std::chrono::nanoseconds limit, std::chrono::steady_clock::time_point deadline)
      : conn_(conn), limit_(limit), deadline_(deadline) {}

  base::Error Write(std::string_view bytes) {
    return words(within(
        [&](auto handler) { asio::async_write(conn_, asio::buffer(bytes.data(), bytes.size()), std::move(handler)); }));
  }
  base::Error Read(void* into, size_t size) {
    return words(within([&](auto handler) { asio::async_read(conn_, asio::buffer(into, size), std::move(handler)); }));
  }

  // TLS with the proxy, whose certificate must be one for `peer`, with the
  // settings of `tls`: from then on `conn` carries the tunnel inside it.
  base::Error Handshake(std::shared_ptr<asio::ssl::context> tls, const std::string& peer) {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    auto failed = left <= std::chrono::nanoseconds::zero()
                      ? std::optional<StreamFailure>(StreamFailure{asio::error::timed_out, ""})
                      : conn_.Handshake(std::move(tls), peer, left, "the TLS handshake with the proxy");
    if (!failed) return {};
    // The limit named is the whole tunnel's, of which the handshake had what was left.
    if (failed->code == asio::error::timed_out) {
      return base::Error::New(base::TimedOut(limit_, "the TLS handshake with the proxy"));
    }
    if (failed->code == asio::error::eof) failed->reason = "the proxy closed the connection";
    return base::Errorf("TLS handshake with the proxy failed: {}", failed->reason);
  }

 private:
  // Runs one operation until the deadline; past it, the socket is closed.
  template <class Initiate>
  boost::system::error_code within(Initiate&& initiate) {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return asio::error::timed_out;
    return base::RunWithin(conn_.Io(), left, std::forward<Initiate>(initiate), [&] { conn_.close(); });
  }
  base::Error words(const boost::system::error_code& ec) const {
    if (ec == asio::error::timed_out) return base::Error::New(base::TimedOut(limit_, "the proxy"));
    if (ec == asio::error::eof) return base::Error::New("the proxy closed the connection");
    if (ec) return base::Error::New(ec.message());
    return {};
  }

  Conn& conn_;
  std::chrono::nanoseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
};

// Starts TLS with the proxy: its name (or address) is what the certificate
// must carry, checked during verification so that a mismatch is reported as
// one, and a name goes out for server name indication. When the connection
// brings no settings the system's authorities verify it, looked for anew
// each time (tls::LoadSystemRoots reads SSL_CERT_FILE and SSL_CERT_DIR as
// they are then).
base::Error greetOverTls(Exchange& exchange, const ProxyURL& proxy, std::shared_ptr<asio::ssl::context> tls) {
  if (!tls) {
    auto system = tls::NewClientContext({});
    if (!system) return system.error();
    tls = std::move(*system);
  }
  return exchange.Handshake(std::move(tls), proxy.host);
}

base::Error httpConnect(Exchange& exchange, const ProxyURL& proxy, std::string_view host, std::string_view port) {
  const std::string target = base::JoinHostPort(host, port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!proxy.username.empty() || proxy.hasPassword) {
    request += "Proxy-Authorization: Basic " + base::Base64Encode(proxy.username + ":" + proxy.password) + "\r\n";
  }
  request += "\r\n";
  if (auto err = exchange.Write(request)) return err;
  // Byte by byte up to the blank line: what follows it is the peer's, and
  // must stay in the socket for the caller.
  std::string header;
  while (!header.ends_with("\r\n\r\n")) {
    if (header.size() >= kMaxProxyHeader) return base::Error::New("the proxy's answer has no end of headers");
    char c;
    if (auto err = exchange.Read(&c, 1)) return err;
    header += c;
  }
  // "HTTP/1.1 200 Connection established"
  const std::string_view statusLine = std::string_view(header).substr(0, header.find("\r\n"));
  const size_t space = statusLine.find(' ');
  if (!statusLine.starts_with("HTTP/") || space == std::string_view::npos || statusLine.size() < space + 4) {
    return base::Error::New("the proxy did not answer in HTTP");
  }
  const std::string_view status = statusLine.substr(space + 1);
  if (status[0] != '2') return base::Errorf("the proxy answered {}", status);
  return {};
}

std::string socksReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown code " + std::to_string(code);
  }
}

base::Error socks5Connect(Exchange& exchange, const ProxyURL& proxy, std::string_view host, std::string_view port) {
  const bool withPassword = !proxy.username.empty() || proxy.hasPassword;
  std::string greeting = withPassword ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto err = exchange.Write(greeting)) return err;
  unsigned char choice[2];
  if (auto err = exchange.Read(choice, sizeof choice)) return err;
  if (choice[0] != 5) return base::Error::New("the proxy does not speak SOCKS5");
  if (choice[1] == 2 && withPassword) {
    if (proxy.username.size() > 255 || proxy.password.size() > 255) {
      return base::Error::New("SOCKS5: the user name and the password must each be at most 255 bytes");
    }
    std::string login = "\x01";
    login += static_cast<char>(proxy.username.size());
    login += proxy.username;
    login += static_cast<char>(proxy.password.size());
    login += proxy.password;
    if (auto err = exchange.Write(login)) return err;
    unsigned char verdict[2];
    if (auto err = exchange.Read(verdict, sizeof verdict)) return err;
    if (verdict[1] != 0) return base::Error::New("SOCKS5: the proxy refused the user name and password");
  } else if (choice[1] != 0) {
    return base::Error::New("SOCKS5: no acceptable authentication methods");
  }

  std::string request("\x05\x01\x00", 3);
  const auto address = ParseAddress(host);
  if (!address) {
    if (host.size() > 255) return base::Error::New("SOCKS5: the host name is longer than 255 bytes");
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  } else if (address->is_v4()) {
    request += '\x01';
    const auto bytes = address->to_v4().to_bytes();
    request.append(bytes.begin(), bytes.end());
  } else {
    request += '\x04';
    const auto bytes = address->to_v6().to_bytes();
    request.append(bytes.begin(), bytes.end());
  }
  const uint16_t portNumber = base::ParsePort(port).value_or(0);  // checked by dial::Connect
  request += static_cast<char>(portNumber >> 8);
  request += static_cast<char>(portNumber & 0xff);
  if (auto err = exchange.Write(request)) return err;

  unsigned char reply[4];
  if (auto err = exchange.Read(reply, sizeof reply)) return err;
  if (reply[0] != 5) return base::Error::New("the proxy does not speak SOCKS5");
  if (reply[1] != 0) return base::Errorf("SOCKS5: {}", socksReplyText(reply[1]));
  // The address the proxy connected from, then its port: read and dropped.
  size_t rest = 0;
  switch (reply[3]) {
    case 1:
      rest = 4 + 2;
      break;
    case 4:
      rest = 16 + 2;
      break;
    case 3: {
      unsigned char length;
      if (auto err = exchange.Read(&length, 1)) return err;
      rest = length + 2u;
      break;
    }
    default:
      return base::Error::New("SOCKS5: the proxy's reply has an unknown address type");
  }
  unsigned char bound[258];
  return exchange.Read(bound, rest);
}

}  // namespace

base::Error OpenTunnel(Conn& conn, const ProxyURL& proxy, std::string_view host, std::string_view port,
                       std::chrono::nanoseconds limit, std::chrono::steady_clock::time_point deadline,
                       std::shared_ptr<asio::ssl::context> tls) {
  Exchange exchange(conn, limit, deadline);
  switch (proxy.scheme) {
    case ProxyURL::Scheme::https:
      if (auto err = greetOverTls(exchange, proxy, std::move(tls))) return err;
      return httpConnect(exchange, proxy, host, port);
    case ProxyURL::Scheme::http:
      return httpConnect(exchange, proxy, host, port);
    case ProxyURL::Scheme::socks5:
    case ProxyURL::Scheme::socks5h:
      return socks5Connect(exchange, proxy, host, port);
  }
  return base::Error::New("unknown proxy scheme");
}

}  // namespace dial
