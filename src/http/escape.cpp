// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "http/escape.h"

namespace httputil {

namespace {

// Escaping runs through one loop, PercentEncode, which copies the bytes a predicate accepts and
// encodes the rest; both wrappers hand it this ASCII test and differ only in whether a space
// becomes "+" or "%20".
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view s, const std::function<bool(char)>& keep, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (keep(c)) {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // The cast keeps bytes above 0x7F from giving a negative index where char is signed: 0xC3
      // splits into 12 and 3, written "%C3".
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  return PercentEncode(s, unreserved, /*spaceAsPlus=*/true);
}
std::string PathEscape(std::string_view s) {
  return PercentEncode(s, unreserved, /*spaceAsPlus=*/false);
}

}  // namespace httputil
