// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/strconv.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/gotext.h"

namespace base {
namespace {

// Parses numbers and booleans by checking the text by hand before trusting any conversion.
// ParseInt strips the sign and shares the parseUint core with ParseUint; ParseFloat tries
// readSpecial, then requires readFloat to span the whole text before strtod_l converts it.
// Underscores are skipped while reading and judged afterwards by underscoreOK, which has to see
// the base prefix. Syntax and range errors quote the caller's complete input, so parseUint
// receives it beside the digits it reads.
Error numError(std::string_view fn, std::string_view num, std::string_view reason) {
  return Error::New(fmt::format("strconv.{}: parsing {}: {}", fn, Quote(num), reason));
}
Error syntaxError(std::string_view fn, std::string_view num) { return numError(fn, num, "invalid syntax"); }
Error rangeError(std::string_view fn, std::string_view num) { return numError(fn, num, "value out of range"); }

// Sets the bit that separates lower from upper case. Only letters end up in a..z, so range tests
// on the result hold, but other bytes may change too: '_' becomes 0x7f and must be compared
// unfolded.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Whether the underscores of a number literal only ever separate digits (or a
// base prefix and a digit), as Go's underscoreOK.
bool underscoreOK(std::string_view s) {
  // The kind of the last character seen: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit allows "0x_1", while "_1" is refused.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The digits-only core of ParseUint; errors are worded for `fn` and `whole`.
Result<uint64_t> parseUint(std::string_view s, int numberBase, int bitSize, std::string_view fn, std::string_view whole) {
  if (s.empty()) return Fail(syntaxError(fn, whole));
  const bool base0 = numberBase == 0;
  // Keeps the prefix for the underscore check: "0x_f" is valid, but the remaining "_f" alone would
  // not be.
  const std::string_view s0 = s;
  if (base0) {
    numberBase = 10;
    if (s[0] == '0') {
      // Three characters are required so that a digit position follows the prefix. A bare "0x"
      // goes to the octal branch instead, where "x" is worth 33 and fails as a syntax error.
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        numberBase = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        numberBase = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        numberBase = 16;
        s.remove_prefix(2);
      } else {
        // A lone "0" leaves no digits, so the loop below does not run and the result is 0; "010"
        // gives 8.
        numberBase = 8;
        s.remove_prefix(1);
      }
    }
  } else if (numberBase < 2 || numberBase > 36) {
    return Fail(Error::New(fmt::format("strconv.{}: parsing {}: invalid base {}", fn, Quote(whole), numberBase)));
  }
  if (bitSize == 0) bitSize = 64;
  const uint64_t b = static_cast<uint64_t>(numberBase);
  // The smallest n for which n * b no longer fits 64 bits; in base 10 it is 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / b + 1;
  // Shifting by 64 would be undefined, so the full width is a case of its own.
  const uint64_t maxVal = bitSize >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return Fail(syntaxError(fn, whole));
    }
    if (d >= b) return Fail(syntaxError(fn, whole));
    if (n >= cutoff) return Fail(rangeError(fn, whole));
    n *= b;
    uint64_t n1 = n + d;
    // The first test catches a sum that wraps round: 18446744073709551610 + 6 becomes 0. The
    // second applies narrower sizes, as with 256 for 8 bits. Reading stops here, so later bad
    // characters do not turn this into a syntax error.
    if (n1 < n || n1 > maxVal) return Fail(rangeError(fn, whole));
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return Fail(syntaxError(fn, whole));
  return n;
}

// Go's readFloat: the length of the longest float literal at the start of s,
// or 0 when there is none.
size_t readFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char expChar = 'e';
  // Needs a character after the "x". For "0x" only the "0" is read, and ParseFloat then refuses
  // the text because its length is 2.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    // "e" is a digit in hexadecimal, so the exponent is marked by "p".
    expChar = 'p';
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return 0;
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    // A hexadecimal literal must have an exponent: "0x1p4" is 16, while "0x1" is refused.
    return 0;
  }
  if (underscores && !underscoreOK(s.substr(0, i))) return 0;
  return i;
}

// Only `s` is folded, so `prefix` must be given in lower case.
size_t commonPrefixFold(std::string_view s, std::string_view prefix) {
  size_t n = 0;
  while (n < s.size() && n < prefix.size() && lower(s[n]) == prefix[n]) ++n;
  return n;
}

// Go's special: infinities and NaN; the length read, or 0.
size_t readSpecial(std::string_view s, double& out) {
  if (s.empty()) return 0;
  size_t nsign = 0;
  double sign = 1;
  // A signed text can only go on to the infinity test, so "-inf" is read but "-nan" is not.
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    s.remove_prefix(1);
  } else if (lower(s[0]) == 'n') {
    if (commonPrefixFold(s, "nan") == 3) {
      out = std::numeric_limits<double>::quiet_NaN();
      return 3;
    }
    return 0;
  }
  size_t n = commonPrefixFold(s, "infinity");
  // A partial "infinity" counts as "inf" alone: "infin" matches 5 characters, returns 3, and
  // ParseFloat rejects the leftover.
  if (n > 3 && n < 8) n = 3;
  if (n == 3 || n == 8) {
    out = sign * std::numeric_limits<double>::infinity();
    return nsign + n;
  }
  return 0;
}

}  // namespace

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(syntaxError("ParseBool", s));
}

Result<uint64_t> ParseUint(std::string_view s, int numberBase, int bitSize) {
  return parseUint(s, numberBase, bitSize, "ParseUint", s);
}

Result<int64_t> ParseInt(std::string_view s, int numberBase, int bitSize) {
  constexpr std::string_view fn = "ParseInt";
  if (s.empty()) return Fail(syntaxError(fn, s));
  std::string_view digits = s;
  bool neg = false;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  if (bitSize == 0) bitSize = 64;
  // Reads the magnitude against the unsigned range; the signed bounds follow. With 8 bits, "300"
  // fails here, whereas "200" passes and is refused by the cutoff of 128.
  auto un = parseUint(digits, numberBase, bitSize, fn, s);
  if (!un) return Fail(un.error());
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return Fail(rangeError(fn, s));
  // The negative side reaches one further: with 8 bits, -128 is accepted and 128 is not.
  if (neg && *un > cutoff) return Fail(rangeError(fn, s));
  // Negated while unsigned, because the magnitude of the smallest int64_t has no positive signed
  // counterpart.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

Result<double> ParseFloat(std::string_view s, int bitSize) {
  constexpr std::string_view fn = "ParseFloat";
  double special = 0;
  if (size_t n = readSpecial(s, special); n > 0) {
    if (n != s.size()) return Fail(syntaxError(fn, s));
    return special;
  }
  size_t n = readFloat(s);
  if (n == 0 || n != s.size()) return Fail(syntaxError(fn, s));
  std::string digits;
  digits.reserve(s.size());
  // strtod does not accept underscores; readFloat has already checked where they stand.
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  // strtod reads both decimal and hexadecimal literals; the "C" locale keeps
  // the point as the decimal separator whatever the user's locale.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  errno = 0;
  double v = strtod_l(digits.c_str(), nullptr, cLocale);
  // Written infinities returned earlier, so one here means overflow, as for "1e400".
  if (std::isinf(v)) return Fail(rangeError(fn, s));
  if (bitSize == 32) {
    float f = static_cast<float>(v);
    // "1e39" fits a double but not a float, and is out of range only for bitSize 32.
    if (std::isinf(f)) return Fail(rangeError(fn, s));
    return static_cast<double>(f);
  }
  return v;
}

std::string FormatFloatFixed(double v, int prec) {
  // Handled before fmt, whose own spelling of these values is "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", v, prec);
}

}  // namespace base
