// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/resource.h"

#include "base/gotext.h"

namespace cli {
namespace {

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // ASCII blanks are absent because isSeparator settles everything below 0x80 itself.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Whether a word begins after this rune.
bool isSeparator(char32_t r) {
  if (r < 0x80) {
    // An underscore continues a word but other ASCII punctuation ends it, so "foo_bar-baz" becomes
    // "Foo_bar-Baz".
    bool alnum = (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
    return !alnum;
  }
  return isUnicodeSpace(r);
}

}  // namespace

std::string ToTitleCase(std::string_view text) {
  std::string lower = base::ToLower(text);
  std::string out;
  out.reserve(lower.size());
  bool wordStart = true;
  for (size_t i = 0; i < lower.size();) {
    // Stepping by whole runes hands ToUpper complete characters. Offsets refer to `lower`, not
    // `text`, as changing case can change the byte length.
    base::DecodedRune d = base::DecodeRune(lower, i);
    std::string_view piece(lower.data() + i, static_cast<size_t>(d.width));
    out += wordStart ? base::ToUpper(piece) : std::string(piece);
    wordStart = isSeparator(d.rune);
    i += d.width;
  }
  return out;
}

}  // namespace cli
