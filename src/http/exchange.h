// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// One HTTP/1.1 exchange on a connection (dial/stream.h): the request
// written, the response header read within its limit, and the body read in
// full or, for an error answer, only as far as its message can go. The
// Kubernetes transport and the Docker client read their answers through here.
#pragma once

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/error_code.hpp>

#include "base/error_body.h"
#include "base/limits.h"
#include "base/timed_io.h"
#include "dial/stream.h"

namespace httputil {

// Why a step of an exchange failed, for the caller to word: the connection's
// own record ("timed out after 1m0s waiting for the response headers").
using Failure = dial::StreamFailure;

// Beast's texts as standard string views.
inline std::string_view StdView(boost::beast::string_view s) {
  return {s.data(), s.size()};
}

inline Failure FailureOf(const boost::system::error_code& code) {
  return Failure{code, code.message()};
}

// Writes `request` whole (blocking).
template <class Stream, class Request>
[[nodiscard]] std::optional<Failure> WriteRequest(Stream& stream, const Request& request) {
  boost::system::error_code ec;
  boost::beast::http::write(stream, request, ec);
  if (ec) return FailureOf(ec);
  return std::nullopt;
}

// Reads the status line and headers of an answer into `parser`, within the
// response-header limit; past it the connection is closed.
template <class Stream, class Parser>
[[nodiscard]] std::optional<Failure> ReadResponseHeader(Stream& stream, boost::beast::flat_buffer& buffer,
                                                        Parser& parser) {
  const base::Limit& limit = base::limits::kResponseHeader;
  const boost::system::error_code ec = base::RunWithin(
      stream.Io(), limit.Length(),
      [&](auto handler) { boost::beast::http::async_read_header(stream, buffer, parser, std::move(handler)); },
      [&] { stream.close(); });
  if (ec == boost::asio::error::timed_out) return Failure{ec, limit.TimedOut("the response headers")};
  if (ec) return FailureOf(ec);
  return std::nullopt;
}

// Reads the rest of the body of an answer whose header `parser` holds, up to
// the parser's body limit (blocking).
template <class Stream, class Parser>
[[nodiscard]] std::optional<Failure> ReadBody(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser) {
  if (parser.is_done()) return std::nullopt;
  boost::system::error_code ec;
  boost::beast::http::read(stream, buffer, parser, ec);
  if (ec) return FailureOf(ec);
  return std::nullopt;
}

// Whether an error body was read whole or cut at base::kMaxErrorBody.
enum class Cut { no, yes };

// Reads the body of an answer whose header `parser` holds (a string body),
// at most about base::kMaxErrorBody bytes of it: the rest is left unread and
// the body is cut there.
template <class Stream, class Parser>
[[nodiscard]] std::expected<Cut, Failure> ReadErrorBody(Stream& stream, boost::beast::flat_buffer& buffer,
                                                        Parser& parser) {
  auto& body = parser.get().body();
  while (!parser.is_done() && body.size() < base::kMaxErrorBody) {
    boost::system::error_code ec;
    boost::beast::http::read_some(stream, buffer, parser, ec);
    if (ec) return std::unexpected(FailureOf(ec));
  }
  if (parser.is_done() && body.size() <= base::kMaxErrorBody) return Cut::no;
  body.resize(std::min(body.size(), base::kMaxErrorBody));
  return Cut::yes;
}

}  // namespace httputil
