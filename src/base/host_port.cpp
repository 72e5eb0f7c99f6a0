// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/host_port.h"

namespace base {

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
  if (host.find(':') != std::string_view::npos && !bracketed) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace base
