// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A host and a port in one text, an IPv6 host in brackets ("[::1]:2376"):
// the one splitter and joiner for every address velctl reads or writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct HostPort {
  std::string_view host;  // without brackets
  std::string_view port;  // decimal, 0 to 65535; empty when the text names none
};

// Why a text is no host and port. Callers word it in their own messages.
struct HostPortFault {
  enum class Kind {
    missingBracket,  // "[::1" has no "]"
    afterBracket,    // "[::1]x": no ":port" after the "]"
    badPort,         // "h:http", "h:70000", "[::1]:-1"
  };
  Kind kind;
  // What follows the host: ":70000", or "x" after "]".
  std::string_view rest;
  // The host before a bad port (without brackets); empty otherwise.
  std::string_view host = {};
};

// Splits "host", "host:port", "[v6]" or "[v6]:port" as a URL's authority is
// read: without brackets the last ":" starts the port, and an empty port
// ("host:") is none. The host may be empty; callers that need one say so.
[[nodiscard]] std::expected<HostPort, HostPortFault> SplitHostPort(std::string_view text);

// "host:port", an IPv6 host in brackets ("[::1]:55055"), as Go's
// net.JoinHostPort; a host already written in brackets is taken as it is.
std::string JoinHostPort(std::string_view host, std::string_view port);

// A port written in decimal digits alone, 0 to 65535.
[[nodiscard]] std::optional<uint16_t> ParsePort(std::string_view text);

// A URL with the password of its user information replaced by "xxxxx", as
// Go's URL.Redacted shows it, for messages. The user information is taken to
// end at the last "@", so that a password holding "/" or "?" is hidden too.
std::string RedactURL(std::string_view url);

// `text` with its %XX escapes decoded, as a URL's user information and host
// are read; on a "%" not followed by two hex digits, that escape's offset.
[[nodiscard]] std::expected<std::string, size_t> PercentDecode(std::string_view text);

}  // namespace base
