// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// PEM framing as the cluster's files have always been read: text around and
// between blocks is skipped, a block whose framing or base64 body is broken is
// passed over, and only a block with matching BEGIN and END lines counts.
#include <array>

#include "tls/pki.h"

namespace tls {
namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

// The next line without its line feed and trailing blanks, and what follows it.
std::pair<std::string_view, std::string_view> nextLine(std::string_view data) {
  size_t i = data.find('\n');
  std::string_view line = data.substr(0, i);
  std::string_view rest = i == std::string_view::npos ? std::string_view() : data.substr(i + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return {line, rest};
}

// Standard base64 with padding; line breaks, blanks and tabs are ignored.
std::optional<std::string> decodeBase64(std::string_view text) {
  static constexpr auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        if (i + 4 != clean.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

}  // namespace

std::optional<PEMBlock> DecodePEM(std::string_view& data) {
  std::string_view rest = data;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }
    auto [typeLine, afterType] = nextLine(rest);
    rest = afterType;
    if (!typeLine.ends_with(kDashes)) continue;
    typeLine.remove_suffix(kDashes.size());

    bool hasHeaders = false;
    for (;;) {
      if (rest.empty()) return std::nullopt;
      auto [line, next] = nextLine(rest);
      // Headers ("Proc-Type: ...") carry nothing this program uses.
      if (line.find(':') == std::string_view::npos) break;
      hasHeaders = true;
      rest = next;
    }

    size_t endIndex;
    size_t trailerIndex;
    if (!hasHeaders && rest.starts_with(kEnd.substr(1))) {
      endIndex = 0;
      trailerIndex = kEnd.size() - 1;
    } else {
      endIndex = rest.find(kEnd);
      if (endIndex == std::string_view::npos) continue;
      trailerIndex = endIndex + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailerIndex);
    size_t trailerLen = typeLine.size() + kDashes.size();
    if (trailer.size() < trailerLen) continue;
    std::string_view restOfEndLine = trailer.substr(trailerLen);
    trailer = trailer.substr(0, trailerLen);
    if (!trailer.starts_with(typeLine) || !trailer.ends_with(kDashes)) continue;
    if (!nextLine(restOfEndLine).first.empty()) continue;
    auto bytes = decodeBase64(rest.substr(0, endIndex));
    if (!bytes) continue;
    data = nextLine(rest.substr(endIndex + kEnd.size() - 1)).second;
    return PEMBlock{std::string(typeLine), std::move(*bytes)};
  }
}

}  // namespace tls
