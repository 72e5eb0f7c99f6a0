// Error answers of HTTP peers (the Kubernetes API server, the Docker
// daemon): only their first bytes are read and only their "message" is kept,
// so that an error answer with a huge body costs little.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

namespace base {

// The most of an error answer's body that is read.
inline constexpr size_t kMaxErrorBody = 64 << 10;

// The string member "message" of `body` when the body is one whole JSON
// object holding it; a repeated member counts by its last occurrence. The
// document is read as parse events: nothing else of it is kept. A body `cut`
// short (see ReadErrorBody) counts when it is valid up to the cut and its
// message was read whole before it.
std::optional<std::string> JSONMessage(std::string_view body, bool cut = false);

// Reads the body of an answer whose headers `parser` holds (a string body),
// at most about kMaxErrorBody bytes of it: the rest is left unread and the
// body is cut there. Returns whether it was cut; `ec` tells a failed read.
template <class Stream, class Parser>
bool ReadErrorBody(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser, boost::system::error_code& ec) {
  auto& body = parser.get().body();
  while (!parser.is_done() && body.size() < kMaxErrorBody) {
    boost::beast::http::read_some(stream, buffer, parser, ec);
    if (ec) return false;
  }
  if (parser.is_done() && body.size() <= kMaxErrorBody) return false;
  body.resize(std::min(body.size(), kMaxErrorBody));
  return true;
}

}  // namespace base
