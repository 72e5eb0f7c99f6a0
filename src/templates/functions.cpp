// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/functions.h"

#include "base/base64.h"
#include "base/gotext.h"
#include "base/host_port.h"

#include <array>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace templates {

// Builds the text pieces that the renderers feed to the templates. For a Swarm stack,
// ControllerNames, Without, Addrs and Join are chained: with three controllers, the peers of
// controller-1 become controller-0:4242,controller-2:4242. Index and UUIDv4 can fail and report it
// through base::Result.
std::vector<std::string> ControllerNames(std::int64_t count) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back(fmt::format("controller-{}", i));
  return names;
}

std::vector<std::string> Addrs(const std::vector<std::string>& hosts, std::string_view port) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const std::string& host : hosts) out.push_back(base::JoinHostPort(host, port));
  return out;
}

std::vector<std::string> Without(const std::vector<std::string>& list, std::string_view item) {
  std::vector<std::string> out;
  for (const std::string& element : list) {
    // Drops every match, not just the first, and keeps the order of the rest.
    if (element != item) out.push_back(element);
  }
  return out;
}

std::string Join(std::string_view separator, const std::vector<std::string>& list) {
  return fmt::format("{}", fmt::join(list, separator));
}

base::Result<std::string> Index(const std::vector<std::string>& list, std::int64_t i) {
  // The sign is tested before the cast to unsigned; with two elements, 0 and 1 pass and 2 fails.
  if (i < 0 || static_cast<std::uint64_t>(i) >= list.size()) {
    return base::Fail(base::Errorf("error calling index: index out of range: {}", i));
  }
  return list[static_cast<size_t>(i)];
}

std::string B64Enc(std::string_view data) { return base::Base64Encode(data); }

base::Result<std::string> UUIDv4() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes returns 1 only on success; otherwise the buffer must not be used.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return base::Fail(base::Errorf("unable to generate a random UUID: {}", reason));
  }
  // Keeps the low four random bits: 0xab becomes 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits, so 0xff becomes 0xbf and the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
}

}  // namespace templates
