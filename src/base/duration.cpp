// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/duration.h"

#include <array>
#include <utility>

namespace base {
namespace {

// Writes v's fraction of `prec` digits backwards, leaving out trailing zeros
// (and the point itself when all are zero), as Go's fmtFrac.
uint64_t fmtFrac(std::string& rev, uint64_t v, int prec) {
  // Turns true at the first nonzero digit from the right and stays true, so inner zeros survive: v
  // = 1050 with prec 3 skips the 0, writes "50." (reversed ".05") and returns 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) rev.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) rev.push_back('.');
  return v;
}

void fmtInt(std::string& rev, uint64_t v) {
  // The loop below would write nothing for zero, yet "1h0m0s" needs its zeros.
  if (v == 0) {
    rev.push_back('0');
    return;
  }
  for (; v > 0; v /= 10) rev.push_back(static_cast<char>('0' + v % 10));
}

// time's own quoting of a duration text inside its error messages.
std::string timeQuote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    // Works on bytes, not runes: the micro sign U+00B5 comes out as \xc2\xb5.
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

// 2^63, the magnitude of the lowest int64_t and one more than the highest.
constexpr uint64_t kLimit = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before multiplying, so that x * 10 + 9 cannot wrap around in 64 bits; the test after
    // it catches the last few values above the limit.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The fraction is x / scale: "25" gives 25 and 100. Digits that no longer fit are consumed but
// change neither value, so a very long fraction loses precision instead of failing.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Values are in nanoseconds and must not be zero, since ParseDuration takes zero as "unit not
// found". The micro sign has two code points, and both are accepted.
constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},
    {"\u03bcs", 1000},
    {"ms", 1000 * 1000},
    {"s", 1000 * 1000 * 1000},
    {"m", 60ull * 1000 * 1000 * 1000},
    {"h", 3600ull * 1000 * 1000 * 1000},
}};

}  // namespace

std::string FormatDuration(int64_t d) {
  uint64_t u = static_cast<uint64_t>(d);
  bool neg = d < 0;
  // Negated as unsigned: for the lowest int64_t this gives 2^63, where a signed negation would
  // overflow.
  if (neg) u = -u;
  std::string rev;  // built backwards, as Go does in its buffer
  if (u < static_cast<uint64_t>(kSecond)) {
    if (u == 0) return "0s";
    rev.push_back('s');
    int prec;
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      prec = 0;
      rev.push_back('n');
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      rev += "\xb5\xc2";  // U+00B5, reversed
    } else {
      prec = 6;
      rev.push_back('m');
    }
    u = fmtFrac(rev, u, prec);
    fmtInt(rev, u);
  } else {
    rev.push_back('s');
    u = fmtFrac(rev, u, 9);
    fmtInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      fmtInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        fmtInt(rev, u);
      }
    }
  }
  if (neg) rev.push_back('-');
  return std::string(rev.rbegin(), rev.rend());
}

Result<int64_t> ParseDuration(std::string_view text) {
  std::string_view s = text;
  auto invalid = [&] { return Fail(Error::New("time: invalid duration " + timeQuote(text))); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Comes after the sign is removed, so "-0" and "+0" also need no unit.
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t afterPoint = s.size();
      leadingFraction(s, f, scale);
      post = afterPoint != s.size();
    }
    // At least one side of the point needs digits: ".5s" and "1.s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || isDigit(s[i]))) ++i;
    if (i == 0) return Fail(Error::New("time: missing unit in duration " + timeQuote(text)));
    std::string_view unitText = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    for (const auto& [name, value] : kUnits) {
      if (name == unitText) unit = value;
    }
    if (unit == 0) {
      return Fail(Error::New("time: unknown unit " + timeQuote(unitText) + " in duration " + timeQuote(text)));
    }
    // Dividing the limit avoids a product that could wrap around.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, so this adds 1.8e12 ns; a part below one nanosecond is
      // cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  // A magnitude of exactly 2^63 is valid only here, with a minus sign.
  if (neg) return static_cast<int64_t>(-d);
  if (d > kLimit - 1) return invalid();
  return static_cast<int64_t>(d);
}

}  // namespace base
