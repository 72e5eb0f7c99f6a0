// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/gotext.h"

namespace base {
namespace {

// The text of a result: the value or the error message.
template <class T>
std::string text(const Result<T>& r) {
  // Value and error end up in one string, so a table column can hold either outcome.
  return r ? std::to_string(*r) : r.error().Message();
}

TEST(Strconv, ParseBool) {
  for (auto s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(s), true) << s;
  for (auto s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(s), false) << s;
  // The accepted spellings are a fixed list, so a plausible word such as "yes" is a syntax error,
  // and so is an empty string.
  EXPECT_EQ(text(ParseBool("yes")), R"(strconv.ParseBool: parsing "yes": invalid syntax)");
  EXPECT_EQ(text(ParseBool("")), R"(strconv.ParseBool: parsing "": invalid syntax)");
}

// Each input goes through the signed and the unsigned parser, which disagree on purpose. The
// unsigned one refuses any sign as bad syntax, even "+7", and so reports "-129" at 8 bits as a
// syntax error where the signed one reports the range.
TEST(Strconv, ParseIntAndUint) {
  struct Case {
    std::string_view in;
    // Base 0 takes the base from the prefix: "0x1F" is 16 + 15 = 31, and both "0o17" and "017" are
    // 8 + 7 = 15. "08" fails because its leading zero selects octal, which has no digit 8.
    // Underscores between digits are accepted in base 0 but not in base 10. `bits` bounds the
    // value: at 8 bits, -128 fits the signed parser and -129 does not.
    int base, bits;
    std::string signedOut, unsignedOut;
  };
  // The long numbers sit on the 64-bit edges: 18446744073709551615 is 2^64 - 1, which fits
  // unsigned but not signed, and one more fits neither.
  const Case cases[] = {
      {"42", 10, 64, "42", "42"},
      {"-42", 10, 64, "-42", R"(strconv.ParseUint: parsing "-42": invalid syntax)"},
      {"+7", 10, 64, "7", R"(strconv.ParseUint: parsing "+7": invalid syntax)"},
      {"", 10, 64, R"(strconv.ParseInt: parsing "": invalid syntax)", R"(strconv.ParseUint: parsing "": invalid syntax)"},
      {"x", 10, 64, R"(strconv.ParseInt: parsing "x": invalid syntax)", R"(strconv.ParseUint: parsing "x": invalid syntax)"},
      {"999", 10, 8, R"(strconv.ParseInt: parsing "999": value out of range)",
       R"(strconv.ParseUint: parsing "999": value out of range)"},
      {"-128", 10, 8, "-128", R"(strconv.ParseUint: parsing "-128": invalid syntax)"},
      {"-129", 10, 8, R"(strconv.ParseInt: parsing "-129": value out of range)",
       R"(strconv.ParseUint: parsing "-129": invalid syntax)"},
      {"9223372036854775807", 10, 64, "9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", 10, 64, "-9223372036854775808",
       R"(strconv.ParseUint: parsing "-9223372036854775808": invalid syntax)"},
      {"18446744073709551615", 10, 64, R"(strconv.ParseInt: parsing "18446744073709551615": value out of range)",
       "18446744073709551615"},
      {"18446744073709551616", 10, 64, R"(strconv.ParseInt: parsing "18446744073709551616": value out of range)",
       R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      // An overflow found before a bad digit is reported as such.
      {"99999999999999999999x", 10, 64, R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)",
       R"(strconv.ParseUint: parsing "99999999999999999999x": value out of range)"},
      {"1_000", 10, 64, R"(strconv.ParseInt: parsing "1_000": invalid syntax)",
       R"(strconv.ParseUint: parsing "1_000": invalid syntax)"},
      {"1_000", 0, 64, "1000", "1000"},
      {"1__0", 0, 64, R"(strconv.ParseInt: parsing "1__0": invalid syntax)",
       R"(strconv.ParseUint: parsing "1__0": invalid syntax)"},
      {"0x1F", 0, 64, "31", "31"},
      {"-0x1F", 0, 64, "-31", R"(strconv.ParseUint: parsing "-0x1F": invalid syntax)"},
      {"0o17", 0, 64, "15", "15"},
      {"017", 0, 64, "15", "15"},
      {"0b101", 0, 64, "5", "5"},
      {"08", 0, 64, R"(strconv.ParseInt: parsing "08": invalid syntax)", R"(strconv.ParseUint: parsing "08": invalid syntax)"},
      {"0x", 0, 64, R"(strconv.ParseInt: parsing "0x": invalid syntax)", R"(strconv.ParseUint: parsing "0x": invalid syntax)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(ParseInt(c.in, c.base, c.bits)), c.signedOut) << c.in;
    EXPECT_EQ(text(ParseUint(c.in, c.base, c.bits)), c.unsignedOut) << c.in;
  }
}

TEST(Strconv, ParseFloat) {
  struct Case {
    std::string_view in;
    // The width decides the range: 1e39 is finite as a double but above the largest float, about
    // 3.4e38, so it fails at 32 bits.
    int bits;
    std::string out;
  };
  // Overflow and underflow differ: "1e400" is an error, while "1e-400" quietly becomes 0. A
  // hexadecimal number needs its "p" exponent: "0x1.8p1" is 1.5 * 2 = 3, but "0x1.8" is bad
  // syntax. Infinity may carry a sign, NaN may not.
  const Case cases[] = {
      {"1.5", 64, "1.5"},
      {"-2e3", 64, "-2000"},
      {".5", 64, "0.5"},
      {"5.", 64, "5"},
      {"1_000.5", 64, "1000.5"},
      {"0x1.8p1", 64, "3"},
      {"0x1.8", 64, R"(strconv.ParseFloat: parsing "0x1.8": invalid syntax)"},
      {"Inf", 64, "+Inf"},
      {"-infinity", 64, "-Inf"},
      {"+Inf", 64, "+Inf"},
      {"NaN", 64, "NaN"},
      {"-nan", 64, R"(strconv.ParseFloat: parsing "-nan": invalid syntax)"},
      {"infx", 64, R"(strconv.ParseFloat: parsing "infx": invalid syntax)"},
      {"1e400", 64, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"1e39", 32, R"(strconv.ParseFloat: parsing "1e39": value out of range)"},
      {"1e-400", 64, "0"},
      {"", 64, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"1e", 64, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {"1.5s", 64, R"(strconv.ParseFloat: parsing "1.5s": invalid syntax)"},
  };
  for (const Case& c : cases) {
    auto r = ParseFloat(c.in, c.bits);
    // The error is tested first because the later branches dereference the result. NaN and the
    // infinities are spelled out here, so FormatFloatG receives finite values only.
    std::string got = !r ? r.error().Message()
                         : std::isnan(*r) ? "NaN"
                         : std::isinf(*r) ? (*r > 0 ? "+Inf" : "-Inf")
                                          : FormatFloatG(*r);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(Strconv, FormatFloatFixed) {
  EXPECT_EQ(FormatFloatFixed(0.5, 6), "0.500000");
  // Widened to double, the float is about 0.1000000015; six decimals round that difference away.
  EXPECT_EQ(FormatFloatFixed(static_cast<float>(0.1), 6), "0.100000");
  // Fixed format writes out all 22 digits and never switches to an exponent.
  EXPECT_EQ(FormatFloatFixed(-1e21, 6), "-1000000000000000000000.000000");
  EXPECT_EQ(FormatFloatFixed(INFINITY, 6), "+Inf");
  EXPECT_EQ(FormatFloatFixed(-INFINITY, 6), "-Inf");
  EXPECT_EQ(FormatFloatFixed(NAN, 6), "NaN");
}

}  // namespace
}  // namespace base
