// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/host_port.h"

namespace base {

// Takes addresses and URLs apart by plain scanning. SplitHostPort passes a non-empty port through
// ParsePort, and its results and faults are views into the caller's text, which must outlive them.
// ParsePort tests the bound after each digit, so the value cannot overflow however long the text
// is.
std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::expected<HostPort, HostPortFault> SplitHostPort(std::string_view text) {
  HostPort out;
  std::string_view rest;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(HostPortFault{HostPortFault::Kind::missingBracket, text});
    out.host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      return std::unexpected(HostPortFault{HostPortFault::Kind::afterBracket, rest});
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    out.host = text.substr(0, colon);
    rest = text.substr(colon);
  } else {
    out.host = text;
  }
  // `rest` still starts with its colon, so a size of 1 is the empty port of "host:", which leaves
  // out.port empty.
  if (rest.size() > 1) {
    out.port = rest.substr(1);
    if (!ParsePort(out.port)) return std::unexpected(HostPortFault{HostPortFault::Kind::badPort, rest, out.host});
  }
  return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  // A colon in the host marks an IPv6 address, whose own colons would otherwise run into the
  // port's.
  if (host.find(':') != std::string_view::npos && !bracketed) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  const size_t separator = url.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

std::expected<std::string, size_t> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A digit past the end counts as -1, so a text ending in "%4" fails like one with a wrong
    // digit.
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::unexpected(i);
    out += static_cast<char>(high * 16 + low);
    // Skips both digits, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace base
