// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/forward_link.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/gotext.h"
#include "base/limits.h"
#include "base/timed_io.h"
#include "http/exchange.h"

namespace dial {

// How the WebSocket stream ends the connection under it: after the closing
// handshake (found by argument-dependent lookup), and on a time limit of its
// own (none is set).
void teardown(boost::beast::role_type, Stream& conn, boost::system::error_code& ec) {
  conn.close();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, Stream& conn, Handler&& handler) {
  conn.close();
  boost::asio::post(conn.get_executor(),
                    [h = std::forward<Handler>(handler)]() mutable { h(boost::system::error_code{}); });
}

}  // namespace dial

namespace kube {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using httputil::StdView;

// The subprotocol of a tunnel names the protocol it carries after this.
constexpr std::string_view kTunnelPrefix = "SPDY/3.1+";
// Bytes masked and written at a time: a whole data frame of the session.
constexpr size_t kWriteBufferBytes = 64 * 1024;

}  // namespace

struct ForwardLink::Tunnel {
  explicit Tunnel(dial::Stream& conn) : ws(conn) {}
  // No compression is offered (the Go client offers none either): the
  // stream is built without it.
  websocket::stream<dial::Stream&, /*deflateSupported=*/false> ws;
};

ForwardLink::ForwardLink(std::unique_ptr<dial::Stream> conn) : conn_(std::move(conn)) {}

ForwardLink::~ForwardLink() = default;

std::expected<std::unique_ptr<ForwardLink>, TunnelFailure> ForwardLink::OpenTunnel(std::unique_ptr<dial::Stream> conn,
                                                                                   const Transport& transport,
                                                                                   const std::string& target,
                                                                                   std::string_view protocol) {
  std::unique_ptr<ForwardLink> link(new ForwardLink(std::move(conn)));
  link->tunnel_ = std::make_unique<Tunnel>(*link->conn_);
  auto& ws = link->tunnel_->ws;
  const std::string subprotocol = std::string(kTunnelPrefix) + std::string(protocol);
  ws.set_option(websocket::stream_base::decorator([&transport, &subprotocol](websocket::request_type& req) {
    transport.Prepare(req);
    req.set(http::field::sec_websocket_protocol, subprotocol);
  }));
  ws.binary(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWriteBufferBytes);
  // Messages are read as a stream of bytes and never held whole: the
  // session's own bounds hold whatever their size.
  ws.read_message_max(0);

  // The upgrade's answer is the response header this connection waits for.
  websocket::response_type res;
  const base::Limit& limit = base::limits::kResponseHeader;
  const error_code ec = base::RunWithin(
      link->conn_->Io(), limit.Length(),
      [&](auto handler) { ws.async_handshake(res, transport.Config().HostHeader(), target, std::move(handler)); },
      [&] { link->conn_->close(); });
  // The decorator refers to this call's locals: it is not kept past it.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  auto fail = [](bool refused, base::Error error) { return std::unexpected(TunnelFailure{refused, std::move(error)}); };
  if (ec == asio::error::timed_out) return fail(false, base::Error::New(limit.TimedOut("the response headers")));
  if (ec == websocket::error::upgrade_declined) {
    return fail(true, base::Error::New(ErrorFromResponse(res.result_int(), StdView(res.reason()), res.body())));
  }
  if (ec) return fail(false, base::Error::New(ec.message()));
  if (StdView(res[http::field::sec_websocket_protocol]) != subprotocol) {
    return fail(false, base::Errorf("the server chose the subprotocol {} for the tunnel",
                                    base::Quote(StdView(res[http::field::sec_websocket_protocol]))));
  }
  return link;
}

asio::awaitable<size_t> ForwardLink::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  if (!tunnel_) co_return co_await conn_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  const size_t n = co_await tunnel_->ws.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && tunnel_->ws.got_text()) ec = websocket::error::bad_data_frame;
  co_return n;
}

asio::awaitable<void> ForwardLink::Write(asio::const_buffer bytes, error_code& ec) {
  if (tunnel_) {
    co_await tunnel_->ws.async_write(bytes, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await asio::async_write(*conn_, bytes, asio::redirect_error(asio::use_awaitable, ec));
  }
}

void ForwardLink::Close() {
  conn_->close();
}

}  // namespace kube
