// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// SPDY frames as the Kubernetes API server sends them over a port forward:
// the input is a byte stream cut into frames, every control body is read as
// the session reads it, and header blocks go through one shared
// decompression context. A decoded header list must survive compression
// and decompression unchanged.
//
// The first byte chooses how the stream arrives: even, as the connection's
// own bytes; odd, as what the server sends in a WebSocket tunnel (frames
// whose binary messages carry the session), read back through the forward's
// link after a real opening handshake.
#include <sys/socket.h>

#include <algorithm>
#include <span>
#include <vector>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/gotext.h"
#include "fuzz_check.h"
#include "kube/forward_link.h"
#include "kube/spdy.h"

namespace spdy = kube::spdy;

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kProtocol = "portforward.k8s.io";
// More than any input libFuzzer makes here, and less than a socket pair
// holds, so that the server's side is written before the link reads.
constexpr size_t kMaxTunnelled = 64 * 1024;

const kube::Transport& transport() {
  static const kube::Transport t = [] {
    kube::RestConfig config;
    config.scheme = "http";
    config.host = "127.0.0.1";
    config.port = "1";
    auto made = kube::Transport::New(config, dial::ProxyEnvironment());
    fuzzing::Require(made.has_value(), "a plain transport is made");
    return std::move(*made);
  }();
  return t;
}

// What the link reads of `bytes` sent by the server's side of a tunnel, up
// to the link's first failure or the end of the bytes.
std::vector<uint8_t> throughTunnel(std::span<const uint8_t> bytes) {
  asio::io_context io;
  int fds[2];
  fuzzing::Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair");
  auto client = std::make_unique<dial::Stream>(io);
  client->lowest_layer().assign(tcp::v4(), fds[0]);
  websocket::stream<tcp::socket, /*deflateSupported=*/false> server(io);
  server.next_layer().assign(tcp::v4(), fds[1]);
  server.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(boost::beast::http::field::sec_websocket_protocol, "SPDY/3.1+" + std::string(kProtocol));
  }));
  server.async_accept([](boost::system::error_code ec) { fuzzing::Require(!ec, "the server side accepts"); });
  auto link = kube::ForwardLink::OpenTunnel(std::move(client), transport(), "/portforward", kProtocol);
  fuzzing::Require(link.has_value(), "the tunnel opens", link ? "" : link.error().error.Message());

  asio::write(server.next_layer(), asio::buffer(bytes.data(), std::min(bytes.size(), kMaxTunnelled)));
  server.next_layer().shutdown(tcp::socket::shutdown_send);
  std::vector<uint8_t> read;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        uint8_t buffer[4096];
        for (;;) {
          boost::system::error_code ec;
          const size_t n = co_await (*link)->ReadSome(asio::buffer(buffer), ec);
          read.insert(read.end(), buffer, buffer + n);
          if (ec) break;
        }
      },
      asio::detached);
  io.run();
  fuzzing::Require(read.size() <= bytes.size(), "the tunnel yields no more than the frames held");
  return read;
}

std::string describe(const spdy::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  return text;
}

void checkHeaderRoundTrip(const spdy::Headers& headers) {
  spdy::Headers lowered = headers;
  for (auto& [name, value] : lowered) name = base::ToLower(name);
  spdy::HeaderCompressor compressor;
  spdy::HeaderDecompressor decompressor;
  auto block = compressor.Compress(headers);
  if (!block) return;
  auto back = decompressor.Decompress(*block);
  fuzzing::Require(back.has_value(), "a compressed header block decompresses", describe(headers));
  fuzzing::Require(*back == lowered, "headers survive compression", describe(lowered), describe(*back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::vector<uint8_t> tunnelled;
  if (data[0] % 2 == 1) {
    tunnelled = throughTunnel(rest);
    rest = tunnelled;
  }
  spdy::HeaderDecompressor decompressor;
  for (;;) {
    auto parsed = spdy::ParseFrame(rest);
    if (!parsed || !*parsed) break;
    auto& [frame, used] = **parsed;
    fuzzing::Require(used >= spdy::kFrameHeaderSize && used <= rest.size(), "a frame takes bytes it was given");
    rest = rest.subspan(used);
    std::span<const uint8_t> block;
    switch (frame.type) {
      case spdy::FrameType::synStream:
        block = spdy::ReadSynStream(frame).headerBlock;
        break;
      case spdy::FrameType::synReply:
      case spdy::FrameType::headers:
        block = spdy::ReadHeaderBlock(frame);
        break;
      case spdy::FrameType::rstStream:
        (void)spdy::ReadRstStatus(frame);
        continue;
      case spdy::FrameType::settings:
        (void)spdy::ReadSettings(frame);
        continue;
      case spdy::FrameType::ping:
        (void)spdy::ReadPingId(frame);
        continue;
      case spdy::FrameType::windowUpdate:
        (void)spdy::ReadWindowDelta(frame);
        continue;
      default:
        continue;
    }
    auto headers = decompressor.Decompress(block);
    // A broken block ends the session: the compression context is lost.
    if (!headers) break;
    checkHeaderRoundTrip(*headers);
  }
  return 0;
}
