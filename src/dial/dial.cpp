#include "dial/dial.h"

#include <charconv>

#include <boost/asio/io_context.hpp>

#include "base/timed_io.h"

namespace dial {

namespace asio = boost::asio;

std::optional<Failure> Connect(asio::ip::tcp::socket& socket, std::string_view host, std::string_view portText,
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

}  // namespace dial
