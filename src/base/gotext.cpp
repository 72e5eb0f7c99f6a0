// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/gotext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace base {
namespace {

// Reproduces Go's text forms on top of one UTF-8 decoder and a set of lookup tables. DecodeRune
// drives the case mapping, folding, counting and quoting loops, which step by the width it
// reports; an invalid byte has width 1, so each loop moves on. Case mapping and IsPrint answer
// ASCII directly and binary-search the tables for the rest, so the tables must stay sorted. Floats
// go through shortestDigits first, and formatE or formatF then lays out the digits. Nothing here
// changes shared state.
struct RuneRange {
  char32_t lo, hi;
};
struct RunePair {
  char32_t from, to;
};
#include "base/unicode_tables.inc"

// The binary search needs the pairs in ascending order of `from`. A rune without a pair maps to
// itself.
char32_t mapRune(char32_t r, const RunePair* begin, const RunePair* end) {
  const RunePair* it =
      std::lower_bound(begin, end, r, [](const RunePair& p, char32_t v) { return p.from < v; });
  return it != end && it->from == r ? it->to : r;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return mapRune(r, std::begin(kToLower), std::end(kToLower));
}

char32_t upperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return mapRune(r, std::begin(kToUpper), std::end(kToUpper));
}

template <class F>
std::string mapText(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The cast to char relies on f mapping ASCII to ASCII, as lowerRune and upperRune do.
      out.push_back(static_cast<char>(f(c)));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    // The width tells a broken byte from a genuine U+FFFD in the text, which decodes with width 3
    // and takes the other branch.
    if (d.rune == kRuneError && d.width == 1) {
      out.push_back(s[i]);  // invalid bytes pass through unchanged
    } else {
      AppendRune(out, f(d.rune));
    }
    i += d.width;
  }
  return out;
}

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, with leading zeros: 0xA with 2 digits gives "0a".
// Higher bits that do not fit are dropped.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// Shortest decimal digits of v (v finite and not negative) and the position of
// the decimal point relative to them, as strconv's decimal form.
struct Digits {
  std::string d;
  // May be zero, negative or beyond the digits: 1500 is "15" with dp 4, and 0.015 is "15" with dp
  // -1.
  int dp;
};

Digits shortestDigits(double v, int bitSize) {
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value of
  // the argument's type. A 32-bit value is therefore narrowed first: as a double, 0.1f would need
  // many more digits.
  std::to_chars_result r = bitSize == 32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, r.ptr - buf);
  size_t e = text.find('e');
  Digits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.d.push_back(c);
  }
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  // Scientific form has one digit before the point, so the point's position is one more than the
  // exponent: 1500 is "1.5e+03", giving dp 4.
  out.dp = exp + 1;
  if (out.d == "0") out.dp = 1;
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  return out;
}

std::string formatE(const Digits& g) {
  std::string s(1, g.d[0]);
  if (g.d.size() > 1) {
    s.push_back('.');
    s.append(g.d, 1);
  }
  int exp = g.d == "0" ? 0 : g.dp - 1;
  s.push_back('e');
  s.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  // The exponent has at least two digits, as in "1e+06".
  if (exp < 10) s.push_back('0');
  s += std::to_string(exp);
  return s;
}

std::string formatF(const Digits& g) {
  std::string s;
  int nd = static_cast<int>(g.d.size());
  // Three layouts by the place of the point: "15" with dp -1 becomes "0.015", with dp 4 "1500",
  // and with dp 1 "1.5".
  if (g.dp <= 0) {
    s = "0";
    if (!(nd == 1 && g.d[0] == '0')) {
      s += '.';
      s.append(static_cast<size_t>(-g.dp), '0');
      s += g.d;
    }
  } else if (g.dp >= nd) {
    s = g.d;
    s.append(static_cast<size_t>(g.dp - nd), '0');
  } else {
    s = g.d.substr(0, g.dp) + "." + g.d.substr(g.dp);
  }
  return s;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {kRuneError, 0};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = byte(pos);
  if (c0 < 0x80) return {c0, 1};
  size_t n = s.size() - pos;
  // Checks the bound before reading, so a sequence cut off by the end of the text is reported as
  // one invalid byte.
  auto cont = [&](size_t i) { return i < n && (byte(pos + i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 2) return {kRuneError, 1};
    unsigned char c1 = byte(pos + 1);
    // The second byte's range is narrowed for two lead bytes: after 0xE0 it excludes overlong
    // forms, after 0xED the surrogates U+D800 to U+DFFF.
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (byte(pos + 2) & 0x3F)), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 2) return {kRuneError, 1};
    unsigned char c1 = byte(pos + 1);
    // After 0xF0 the lower bound excludes overlong forms; after 0xF4 the upper one stops at
    // U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) |
                                  (byte(pos + 3) & 0x3F)),
            4};
  }
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) ++count;
  return count;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const RuneRange* end = std::end(kPrintRanges);
  // upper_bound finds the first range starting after r, so the range before it is the only one
  // that can hold r. This needs ranges sorted by `lo` that do not overlap.
  const RuneRange* it =
      std::upper_bound(std::begin(kPrintRanges), end, r, [](char32_t v, const RuneRange& g) { return v < g.lo; });
  if (it == std::begin(kPrintRanges)) return false;
  --it;
  return r <= it->hi;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    char32_t r = d.rune;
    // A broken byte is written as its own value, 0xFF as \xff, so it stays distinct from a real
    // U+FFFD, which is handled as a rune below.
    if (d.width == 1 && r == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += d.width;
    // Tested before IsPrint, which holds for both characters and would let them through unescaped.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      AppendRune(out, r);
    } else {
      AppendEscape(out, r);
    }
  }
  out.push_back('"');
  return out;
}

void AppendEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (r < ' ' || r == 0x7F) {
        out += "\\x";
        appendHex(out, r, 2);
      } else if (r < 0x10000) {
        out += "\\u";
        appendHex(out, r, 4);
      } else {
        out += "\\U";
        appendHex(out, r, 8);
      }
  }
}

// Items are neither quoted nor escaped; an empty list gives "[]".
std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string ToLower(std::string_view s) { return mapText(s, lowerRune); }
std::string ToUpper(std::string_view s) { return mapText(s, upperRune); }

bool EqualFold(std::string_view a, std::string_view b) {
  // Each text has its own index because matching runes can differ in length: the Kelvin sign takes
  // three bytes, its lower case "k" one.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a, i);
    DecodedRune rb = DecodeRune(b, j);
    // Both directions are tried because some pairs meet in only one: the two small sigmas differ
    // in lower case but share a capital.
    if (ra.rune != rb.rune && lowerRune(ra.rune) != lowerRune(rb.rune) &&
        upperRune(ra.rune) != upperRune(rb.rune)) {
      return false;
    }
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

std::string FormatFloat(double v, char fmt, int bitSize) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The sign is taken off first because shortestDigits expects a value that is not negative;
  // signbit also keeps the sign of -0.
  std::string sign = std::signbit(v) ? "-" : "";
  Digits g = shortestDigits(std::fabs(v), bitSize);
  switch (fmt) {
    case 'e': return sign + formatE(g);
    case 'f': return sign + formatF(g);
    default: {
      // Go's shortest %g decides by a precision of six digits.
      int exp = g.dp - 1;
      // 123456 has exp 5 and stays plain, 1000000 has exp 6 and becomes "1e+06"; 0.0001 is still
      // plain, 0.00001 becomes "1e-05".
      bool useE = g.d != "0" && (exp < -4 || exp >= 6);
      return sign + (useE ? formatE(g) : formatF(g));
    }
  }
}

std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.find_last_of('/');
  // A size of 1 covers "/" and what is left of "///", which are returned whole instead of as an
  // empty name.
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

std::string_view TrimASCIISpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // `first` was found, so the search from the end finds a character too and the length is at least
  // 1.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace base
