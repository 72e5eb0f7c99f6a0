#include "dial/dial.h"

#include <charconv>

#include <boost/asio/io_context.hpp>

#include "base/timed_io.h"
#include "dial/tunnel.h"

namespace dial {

namespace asio = boost::asio;

namespace {

std::optional<Failure> connectDirect(asio::ip::tcp::socket& socket, std::string_view host, std::string_view portText,
                                     std::chrono::nanoseconds limit, const NameFiles& files) {
  uint16_t port = 0;
  auto [end, parsed] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (parsed != std::errc() || end != portText.data() + portText.size()) {
    return Failure{Failure::Step::connect, asio::error::invalid_argument, "invalid port " + std::string(portText)};
  }
  auto addresses = Resolve(host, limit, files);
  if (!addresses) return Failure{Failure::Step::resolve, {}, addresses.error().Message()};
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& address : *addresses) {
    if (socket.is_open()) socket.close();
    ec = base::RunWithin(
        io, limit, [&](auto handler) { socket.async_connect({address, port}, std::move(handler)); },
        [&] { socket.close(); });
    if (!ec) return std::nullopt;
  }
  if (socket.is_open()) socket.close();
  std::string reason = ec == asio::error::timed_out ? base::TimedOut(limit, "the connection") : ec.message();
  return Failure{Failure::Step::connect, ec, std::move(reason)};
}

}  // namespace

std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return {address, {}};
    std::string_view after = address.substr(close + 1);
    return {address.substr(1, close - 1), after.starts_with(':') ? after.substr(1) : std::string_view()};
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || address.find(':') != colon) return {address, {}};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

std::optional<Failure> Connect(Conn& conn, std::string_view host, std::string_view port, std::chrono::nanoseconds limit,
                               const std::optional<ProxyURL>& proxy, asio::ssl::context* tls, const NameFiles& files) {
  conn.Reset();
  if (!proxy) return connectDirect(conn.lowest_layer(), host, port, limit, files);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto failed = connectDirect(conn.lowest_layer(), proxy->host, proxy->port, limit, files);
  if (!failed) {
    if (auto err = OpenTunnel(conn, *proxy, host, port, limit, deadline, tls)) {
      conn.Reset();
      failed = Failure{Failure::Step::proxy, {}, err.Message()};
    }
  }
  if (failed) {
    failed->step = Failure::Step::proxy;
    failed->reason = "proxy " + proxy->Redacted() + ": " + failed->reason;
  }
  return failed;
}

}  // namespace dial
