// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "dial/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "base/gotext.h"
#include "base/host_port.h"
#include "dial/resolve.h"

namespace dial {

namespace asio = boost::asio;

namespace {

// An empty text passes too, so a caller that needs a number checks for emptiness itself. The
// unsigned char parameter keeps bytes of 0x80 and above within the range std::isdigit accepts.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Percent-decoding of a URL's user information.
base::Result<std::string> unescape(std::string_view s) {
  auto decoded = base::PercentDecode(s);
  // The text itself stays out of the message, as it may be part of a password.
  if (!decoded) return base::Fail(base::Error::New("invalid escape in the user information"));
  return std::move(*decoded);
}

// The match is exact, so the caller lowers the name first. No value means the text before "://" is
// no proxy scheme, and ParseProxyURL then reads the whole text as an http proxy's address.
std::optional<ProxyURL::Scheme> schemeOf(std::string_view name) {
  if (name == "http") return ProxyURL::Scheme::http;
  if (name == "https") return ProxyURL::Scheme::https;
  if (name == "socks5") return ProxyURL::Scheme::socks5;
  if (name == "socks5h") return ProxyURL::Scheme::socks5h;
  return std::nullopt;
}

std::string_view schemeName(ProxyURL::Scheme scheme) {
  switch (scheme) {
    case ProxyURL::Scheme::http:
      return "http";
    case ProxyURL::Scheme::https:
      return "https";
    case ProxyURL::Scheme::socks5:
      return "socks5";
    case ProxyURL::Scheme::socks5h:
      return "socks5h";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string_view defaultPort(ProxyURL::Scheme scheme) {
  switch (scheme) {
    case ProxyURL::Scheme::http:
      return "80";
    case ProxyURL::Scheme::https:
      return "443";
    case ProxyURL::Scheme::socks5:
    case ProxyURL::Scheme::socks5h:
      return "1080";
  }
  return "";
}

// "scheme://[user[:password]@]host[:port][/...]" with a known scheme.
base::Result<ProxyURL> parseWithScheme(ProxyURL::Scheme scheme, std::string_view rest) {
  ProxyURL url;
  url.scheme = scheme;
  // The user information ends at the last "@", so that no part of a
  // password holding "/" or "?" is read as the host, the port or a path,
  // and so shown in a message.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    // The first colon divides the two, and it is sought before decoding: "user:a:b@" gives the
    // name "user" and the password "a:b", while a colon inside the name has to be written "%3A".
    // With no colon, find gives npos and substr(0, npos) takes everything as the name.
    const size_t colon = userinfo.find(':');
    auto user = unescape(userinfo.substr(0, colon));
    if (!user) return base::Fail(user.error());
    url.username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = unescape(userinfo.substr(colon + 1));
      if (!password) return base::Fail(password.error());
      url.password = std::move(*password);
      // Set apart from the password's text because "user:@host" has an empty password and
      // "user@host" has none; Redacted and the tunnel's login both tell them apart by this flag.
      url.hasPassword = true;
    }
  }
  // A path, query or fragment is cut off before the split, so "proxy:3128/x?y" is split as
  // "proxy:3128".
  const auto split = base::SplitHostPort(rest.substr(0, rest.find_first_of("/?#")));
  if (!split) {
    if (split.error().kind == base::HostPortFault::Kind::missingBracket) {
      return base::Fail(base::Error::New("missing ']' in host"));
    }
    return base::Fail(base::Errorf("invalid port {} after host", base::Quote(split.error().rest)));
  }
  url.host = std::string(split->host);
  if (url.host.empty()) return base::Fail(base::Error::New("the URL names no proxy host"));
  // The user information was removed above, so the host quoted in the message holds no part of the
  // password.
  if (url.host.find_first_of(" \t\r\n\"<>\\^`{|}") != std::string::npos) {
    return base::Fail(base::Errorf("invalid character in host name {}", base::Quote(url.host)));
  }
  url.port = split->port.empty() ? std::string(defaultPort(scheme)) : std::string(split->port);
  return url;
}

// An address's bytes, an IPv4 one in the first four.
std::array<unsigned char, 16> bytesOf(const asio::ip::address& address) {
  // Zeroed first, so the twelve bytes after an IPv4 address have a defined value.
  std::array<unsigned char, 16> out{};
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), out.begin());
  } else {
    out = address.to_v6().to_bytes();
  }
  return out;
}

// A variable that is set but empty counts as unset: with HTTP_PROXY="" and http_proxy="p:1" the
// result is "p:1". The value is copied out, so later changes to the environment do not reach it.
std::string getenvAny(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "";
}

// Drops the reason a value failed to parse, which makes a malformed variable act exactly like an
// unset one.
std::optional<ProxyURL> parseOrNone(std::string_view value) {
  if (value.empty()) return std::nullopt;
  auto parsed = ParseProxyURL(value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string ProxyURL::Redacted() const {
  std::string out = std::string(schemeName(scheme)) + "://";
  // The user name is written as stored, already decoded, so the result is for reading and need not
  // parse back to the same URL. A password shows as the same five letters whatever its length,
  // even when it is empty.
  if (!username.empty() || hasPassword) {
    out += username;
    if (hasPassword) out += ":xxxxx";
    out += '@';
  }
  return out + base::JoinHostPort(host, port);
}

base::Result<ProxyURL> ParseProxyURL(std::string_view text) {
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    if (auto scheme = schemeOf(base::ToLower(text.substr(0, sep)))) return parseWithScheme(*scheme, text.substr(sep + 3));
  }
  return parseWithScheme(ProxyURL::Scheme::http, text);
}

ProxyEnvironment::ProxyEnvironment(std::string_view httpProxy, std::string_view httpsProxy, std::string_view noProxy)
    : http_(parseOrNone(httpProxy)), https_(parseOrNone(httpsProxy)) {
  // The bound is "<=" and start moves one past the comma, so the last entry is read and the loop
  // still ends. For "a,b" (size 3) start goes 0, 2, 4. An empty list makes one pass with an empty
  // entry, which is skipped.
  for (size_t start = 0; start <= noProxy.size();) {
    const size_t comma = std::min(noProxy.find(',', start), noProxy.size());
    const std::string entry = base::ToLower(base::TrimASCIISpace(noProxy.substr(start, comma - start)));
    start = comma + 1;
    if (!entry.empty()) {
      if (entry == "*") {
        // "*" settles the whole list wherever it stands: entries before it are dropped and those
        // after it are not read, since bypasses answers from this flag before it looks at the
        // exceptions.
        bypassAll_ = true;
        exceptions_.clear();
        return;
      }
      Exception e{};
      // A view into entry, valid for this pass only; what is kept in the exception is copied.
      std::string_view host = entry;
      if (size_t slash = host.find('/'); slash != std::string_view::npos) {
        // A CIDR block.
        auto network = ParseAddress(host.substr(0, slash));
        std::string_view bits = host.substr(slash + 1);
        const unsigned most = network && network->is_v4() ? 32 : 128;
        if (network && !bits.empty() && bits.size() <= 3 && allDigits(bits) && std::stoul(std::string(bits)) <= most) {
          e.kind = Exception::Kind::network;
          e.address = *network;
          e.prefixLength = static_cast<unsigned>(std::stoul(std::string(bits)));
          exceptions_.push_back(std::move(e));
        }
      } else {
        // An address (IPv6 with or without brackets), host:port, [v6]:port,
        // or a host; a text that is none of them is taken whole, as Go does.
        if (!ParseAddress(host)) {
          if (const auto split = base::SplitHostPort(host)) {
            host = split->host;
            e.port = std::string(split->port);
          }
        }
        if (auto address = ParseAddress(host)) {
          e.kind = Exception::Kind::address;
          e.address = *address;
          exceptions_.push_back(std::move(e));
        } else if (!host.empty()) {
          // Only the star goes and the dot stays, so "*.example.test" becomes ".example.test" and
          // matches subdomains alone. Plain "example.test" is stored with a dot put in front and
          // matchesBareDomain set, so it matches itself as well.
          if (host.starts_with("*.")) host.remove_prefix(1);
          e.kind = Exception::Kind::domain;
          e.matchesBareDomain = !host.starts_with('.');
          e.domain = e.matchesBareDomain ? "." + std::string(host) : std::string(host);
          exceptions_.push_back(std::move(e));
        }
      }
    }
  }
}

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return ProxyEnvironment(getenvAny("HTTP_PROXY", "http_proxy"), getenvAny("HTTPS_PROXY", "https_proxy"),
                          getenvAny("NO_PROXY", "no_proxy"));
}

// The host is trimmed and lowered as the entries were, so the comparisons below can be exact.
// Ports compare as text.
bool ProxyEnvironment::bypasses(std::string_view hostText, std::string_view port) const {
  if (bypassAll_) return true;
  const std::string host = base::ToLower(base::TrimASCIISpace(hostText));
  // This and the loopback test come before the exceptions, so they hold with an empty list too.
  if (host == "localhost") return true;
  // A host name yields no address and is not looked up here, so address and network entries apply
  // only to hosts given as IP literals.
  const auto ip = ParseAddress(host);
  if (ip && ip->is_loopback()) return true;
  for (const auto& e : exceptions_) {
    switch (e.kind) {
      case Exception::Kind::network:
        // Blocks match only within their own family; otherwise the leading bytes of an IPv6
        // address could pass for an IPv4 one.
        if (ip && ip->is_v4() == e.address.is_v4()) {
          const auto a = bytesOf(*ip);
          const auto b = bytesOf(e.address);
          bool inside = true;
          for (unsigned bit = 0; bit < e.prefixLength && inside; ++bit) {
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
            inside = (a[bit / 8] & mask) == (b[bit / 8] & mask);
          }
          if (inside) return true;
        }
        break;
      case Exception::Kind::address:
        if (ip && *ip == e.address && (e.port.empty() || e.port == port)) return true;
        break;
      case Exception::Kind::domain:
        // The stored leading dot keeps the match on a label boundary: "a.example.test" ends with
        // ".example.test", but "badexample.test" does not. The bare name is compared with that dot
        // skipped.
        if ((host.ends_with(e.domain) || (e.matchesBareDomain && host == std::string_view(e.domain).substr(1))) &&
            (e.port.empty() || e.port == port)) {
          return true;
        }
        break;
    }
  }
  return false;
}

std::optional<ProxyURL> ProxyEnvironment::For(Security security, std::string_view host, std::string_view port) const {
  // Neither variable stands in for the other: a TLS connection with only HTTP_PROXY set gets no
  // proxy.
  const auto& proxy = security == Security::tls ? https_ : http_;
  if (!proxy || bypasses(host, port)) return std::nullopt;
  return proxy;
}

}  // namespace dial
