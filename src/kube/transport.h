// The connection to a Kubernetes API server: TCP (straight, or through a
// proxy, dial/conn.h), with TLS for https servers (authority, server name
// and client certificate from the RestConfig), and the request headers that
// carry the credentials. One stream type serves both schemes so that HTTP
// and the SPDY session above it are written once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/error.h"
#include "dial/conn.h"
#include "dial/proxy.h"
#include "kube/kubeconfig.h"

namespace kube {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The connection to the server (dial::Conn) with or without TLS, usable by
// Beast (sync) and by Asio's composed operations and coroutines (async).
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = asio::ip::tcp::socket;

  AnyStream(asio::io_context& io, asio::ssl::context* tls);

  executor_type get_executor() { return conn_.get_executor(); }
  asio::io_context& Io() { return io_; }
  dial::Conn& Conn() { return conn_; }
  // The lowest socket, which time limits close.
  asio::ip::tcp::socket& socket() { return conn_.lowest_layer(); }
  SSL* NativeTls() { return tls_ ? tls_->native_handle() : nullptr; }
  // The client side of the TLS handshake, within the handshake limit.
  boost::system::error_code Handshake();

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    return tls_ ? tls_->read_some(b, ec) : conn_.read_some(b, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    return tls_ ? tls_->read_some(b) : conn_.read_some(b);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    return tls_ ? tls_->write_some(b, ec) : conn_.write_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    return tls_ ? tls_->write_some(b) : conn_.write_some(b);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (tls_) {
            tls_->async_read_some(buffers, std::move(handler));
          } else {
            conn_.async_read_some(buffers, std::move(handler));
          }
        },
        token, b);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (tls_) {
            tls_->async_write_some(buffers, std::move(handler));
          } else {
            conn_.async_write_some(buffers, std::move(handler));
          }
        },
        token, b);
  }

 private:
  asio::io_context& io_;
  dial::Conn conn_;
  // Refers to conn_: declared after it, so destroyed before it.
  std::unique_ptr<asio::ssl::stream<dial::Conn&>> tls_;
};

// Everything needed to open authenticated connections to one API server:
// the settings and, for https, the TLS context built from them.
class Transport {
 public:
  // Fails when the TLS material cannot be used (an unreadable authority,
  // client certificate or key, or a key that does not match).
  static base::Result<std::shared_ptr<Transport>> New(RestConfig config);

  const RestConfig& Config() const { return config_; }

  // Connects to the server and completes the TLS handshake. Blocking.
  base::Result<std::unique_ptr<AnyStream>> Connect(asio::io_context& io) const;

  // Adds Host, User-Agent, the credentials and the impersonation to a
  // request.
  void Prepare(http::request<http::empty_body>& req) const;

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
  std::unique_ptr<asio::ssl::context> tls_;
  std::string authorization_;
};

// The time limits of a connection to the API server: the peer owes an answer
// within these at the protocol level. How long a whole call takes is not
// limited. Tests divide them (base::ProtocolLimit).
inline constexpr std::chrono::seconds kConnectLimit{30};    // per address
inline constexpr std::chrono::seconds kHandshakeLimit{10};  // TLS
inline constexpr std::chrono::seconds kHeaderLimit{60};     // from the request sent to the response headers

// Reads the status line and headers of a response into `parser`, within the
// response-header limit. Returns the reason of a failure, empty on success;
// `error`, when given, receives the failure itself (asio::error::timed_out
// past the limit).
std::string ReadResponseHeader(AnyStream& stream, boost::beast::flat_buffer& buffer,
                               http::response_parser<http::string_body>& parser,
                               boost::system::error_code* error = nullptr);

// Reads the message of an API error answer: the "message" of a Status
// object, or a description of the status line when the body is not one. The
// body is read with base::ReadErrorBody, which tells whether it was `cut`.
std::string ErrorFromResponse(unsigned status, std::string_view reason, std::string_view body, bool cut = false);

// Beast's texts as standard string views.
inline std::string_view StdView(boost::beast::string_view s) { return {s.data(), s.size()}; }

// The header that carries one value of the impersonated user's extra field
// `key`: the key percent-encoded where it is no HTTP token (and at "%"), the
// name spelt as the Go client spells it ("Impersonate-Extra-Acme.com%2fteam").
std::string ImpersonateExtraHeader(std::string_view key);

// Percent-encoding of query values (space as "+") and of path segments.
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

}  // namespace kube
