// The connection dial::Connect opens: a TCP socket, or a TLS session with a
// proxy reached over TLS (an https:// proxy) over that socket, which then
// carries the peer's bytes. Clients read and write it as they would the
// socket (blocking or asynchronously, with one read and one write in flight
// at a time), and put their own TLS on top of it when the peer speaks TLS.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

namespace dial {

class Conn {
 public:
  using executor_type = boost::asio::any_io_executor;
  using lowest_layer_type = boost::asio::ip::tcp::socket;
  using ProxyStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

  explicit Conn(boost::asio::io_context& io) : socket_(io) {}
  // Takes over a socket, open or not.
  explicit Conn(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  // The proxy's TLS session refers to the socket: neither moves.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::io_context& Io() { return static_cast<boost::asio::io_context&>(socket_.get_executor().context()); }
  // The TCP socket at the bottom. Time limits close it: whatever is pending
  // above it, TLS sessions included, then ends with an error.
  lowest_layer_type& lowest_layer() { return socket_; }
  bool is_open() const { return socket_.is_open(); }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  void close(boost::system::error_code& ec) { socket_.close(ec); }

  // Closes the socket and forgets any TLS session with a proxy, so that the
  // connection can be opened again.
  void Reset() {
    close();
    proxy_.reset();
    ownTls_.reset();
  }
  // Starts a TLS session with the proxy at the other end of the open socket,
  // with the settings of `tls` (which `owned`, settings made for this
  // connection alone, keeps for as long as the session): from then on reads
  // and writes go through it. The caller prepares the session (the name it
  // expects) and runs the handshake on the stream returned.
  ProxyStream& UseProxyTls(boost::asio::ssl::context& tls, std::unique_ptr<boost::asio::ssl::context> owned = {}) {
    proxy_.reset();
    ownTls_ = std::move(owned);
    proxy_ = std::make_unique<ProxyStream>(socket_, tls);
    return *proxy_;
  }
  // The TLS session with the proxy, if any.
  SSL* ProxyTls() { return proxy_ ? proxy_->native_handle() : nullptr; }

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    return proxy_ ? proxy_->read_some(b, ec) : socket_.read_some(b, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    return proxy_ ? proxy_->read_some(b) : socket_.read_some(b);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    return proxy_ ? proxy_->write_some(b, ec) : socket_.write_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    return proxy_ ? proxy_->write_some(b) : socket_.write_some(b);
  }

  // One initiation for both layers, so that every completion token gives
  // one result type whichever is underneath.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (proxy_) {
            proxy_->async_read_some(buffers, std::move(handler));
          } else {
            socket_.async_read_some(buffers, std::move(handler));
          }
        },
        token, b);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (proxy_) {
            proxy_->async_write_some(buffers, std::move(handler));
          } else {
            socket_.async_write_some(buffers, std::move(handler));
          }
        },
        token, b);
  }

 private:
  // Declared in the order they rest on each other, so destroyed the other way.
  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<boost::asio::ssl::context> ownTls_;
  std::unique_ptr<ProxyStream> proxy_;
};

}  // namespace dial
