// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A connection that may carry TLS, over the layer below it: the one stream
// type of velctl's clients. A dial::Conn is one over a TCP socket (the TLS of
// an https proxy, or none); a dial::Stream is one over a dial::Conn (the
// peer's own TLS, or none). Any layer that reads and writes as an Asio
// stream does and can be closed serves below (a Unix socket, a child's
// pipes): it needs get_executor, is_open, close(error_code&), read_some,
// write_some and their asynchronous forms. Clients read and write the stream
// as they would the socket (blocking, or asynchronously with one read and
// one write in flight at a time); close() is the one way to end the
// connection, and time limits call it: whatever is pending above then ends
// with an error.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "base/gotext.h"
#include "base/limits.h"
#include "base/timed_io.h"
#include "tls/peer_name.h"

namespace dial {

// Why a step on a connection failed (the TLS handshake, an HTTP exchange
// above it), for the caller to word in its own message.
struct StreamFailure {
  // asio::error::timed_out past the step's limit; the TLS alert or socket
  // error otherwise.
  boost::system::error_code code;
  // As users read it: "timed out after 10s waiting for the TLS handshake",
  // "certificate verify failed: hostname mismatch" (the verification's own
  // reason after OpenSSL's, which alone does not say what was wrong), "end of
  // stream".
  std::string reason;
};

namespace detail {

// The layer at the bottom of `T`: its socket when it has one, else itself.
template <class T>
struct Lowest {
  using type = T;
  static type& of(T& layer) { return layer; }
};
template <class T>
requires requires {
  typename T::lowest_layer_type;
}
struct Lowest<T> {
  using type = typename T::lowest_layer_type;
  static type& of(T& layer) { return layer.lowest_layer(); }
};

}  // namespace detail

template <class Lower>
class TlsOrPlain {
 public:
  using executor_type = boost::asio::any_io_executor;
  using next_layer_type = Lower;
  using lowest_layer_type = typename detail::Lowest<Lower>::type;
  using TlsSession = boost::asio::ssl::stream<Lower&>;

  // Makes the layer below from `args`.
  template <class... Args>
  explicit TlsOrPlain(Args&&... args) : lower_(std::forward<Args>(args)...) {}
  // The TLS session refers to the layer below: neither moves.
  TlsOrPlain(const TlsOrPlain&) = delete;
  TlsOrPlain& operator=(const TlsOrPlain&) = delete;

  executor_type get_executor() { return lower_.get_executor(); }
  // The loop the connection's operations run on.
  boost::asio::io_context& Io() { return static_cast<boost::asio::io_context&>(lower_.get_executor().context()); }
  Lower& next_layer() { return lower_; }
  // The socket at the bottom, for its options and addresses.
  lowest_layer_type& lowest_layer() { return detail::Lowest<Lower>::of(lower_); }

  bool is_open() const { return lower_.is_open(); }
  // Ends the connection: the layer below closes.
  void close() {
    boost::system::error_code ignored;
    lower_.close(ignored);
  }
  void close(boost::system::error_code& ec) { lower_.close(ec); }
  // Closes the connection and forgets its TLS session, so that it can be
  // opened again.
  void Reset() {
    close();
    tls_.reset();
    context_.reset();
  }

  // Starts TLS over the layer below with the settings of `context` (kept for
  // as long as the session): the certificate must be one for `peer` (none
  // checked when empty), and the handshake ends within `limit`, which a
  // timeout's reason names as waiting for `waitingFor`; past it the
  // connection is closed. From then on reads and writes go through the
  // session.
  [[nodiscard]] std::optional<StreamFailure> Handshake(std::shared_ptr<boost::asio::ssl::context> context,
                                                    const std::string& peer, base::Limit limit,
                                                    std::string_view waitingFor) {
    namespace asio = boost::asio;
    tls_.reset();
    context_ = std::move(context);
    tls_ = std::make_unique<TlsSession>(lower_, *context_);
    if (!peer.empty() && !tls::ExpectPeer(tls_->native_handle(), peer)) {
      return StreamFailure{asio::error::invalid_argument, "unable to set the expected host " + base::Quote(peer)};
    }
    const auto ec = base::RunWithin(
        Io(), limit.Length(),
        [this](auto handler) { tls_->async_handshake(asio::ssl::stream_base::client, std::move(handler)); },
        [this] { close(); });
    if (!ec) return std::nullopt;
    if (ec == asio::error::timed_out) return StreamFailure{ec, limit.TimedOut(waitingFor)};
    std::string reason = ec.message();
    if (const long verify = SSL_get_verify_result(tls_->native_handle()); verify != X509_V_OK) {
      reason += fmt::format(": {}", X509_verify_cert_error_string(verify));
    }
    return StreamFailure{ec, std::move(reason)};
  }
  // The TLS session, if any.
  SSL* NativeTls() { return tls_ ? tls_->native_handle() : nullptr; }
  // Ends the TLS session with its closing alert (blocking), leaving the
  // connection open; without TLS nothing is done.
  void ShutdownTls() {
    boost::system::error_code ignored;
    if (tls_) tls_->shutdown(ignored);
  }

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    return tls_ ? tls_->read_some(b, ec) : lower_.read_some(b, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    return tls_ ? tls_->read_some(b) : lower_.read_some(b);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    return tls_ ? tls_->write_some(b, ec) : lower_.write_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    return tls_ ? tls_->write_some(b) : lower_.write_some(b);
  }

  // One initiation for both layers, so that every completion token gives
  // one result type whichever is underneath.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (tls_) {
            tls_->async_read_some(buffers, std::move(handler));
          } else {
            lower_.async_read_some(buffers, std::move(handler));
          }
        },
        token, b);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (tls_) {
            tls_->async_write_some(buffers, std::move(handler));
          } else {
            lower_.async_write_some(buffers, std::move(handler));
          }
        },
        token, b);
  }

 private:
  // Declared in the order they rest on each other, so destroyed the other way.
  Lower lower_;
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::unique_ptr<TlsSession> tls_;
};

}  // namespace dial
