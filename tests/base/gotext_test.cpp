// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/gotext.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"abc\xff" "def", R"("abc\xffdef")"},
      {"\u00a0", R"("\u00a0")"},
      {"\a\b\f\n\r\t\v\\\"", R"("\a\b\f\n\r\t\v\\\"")"},
      {std::string_view("\x00\x7f", 2), R"("\x00\x7f")"},
      {"h\u00e9llo \u4e16\u754c", "\"h\u00e9llo \u4e16\u754c\""},
      {"\u200b", R"("\u200b")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate half is invalid UTF-8
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(FormatList, JoinsWithBlanksInBrackets) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  EXPECT_EQ(FormatList({"velctl", "get", "bogus"}), "[velctl get bogus]");
}

// Mapping covers letters beyond ASCII, and EqualFold compares whole strings, so a longer word with
// the same start is not equal.
TEST(CaseMapping, FoldsUnicodeOneToOne) {
  EXPECT_EQ(ToLower("KuberNetes.ForwardedPort"), "kubernetes.forwardedport");
  EXPECT_EQ(ToUpper("velmora_cluster"), "VELMORA_CLUSTER");
  EXPECT_EQ(ToLower("\u00c9T\u00c9"), "\u00e9t\u00e9");
  EXPECT_TRUE(EqualFold("EntryPoints", "entrypoints"));
  EXPECT_TRUE(EqualFold("\u00e9t\u00e9", "\u00c9T\u00c9"));
  EXPECT_FALSE(EqualFold("entrypoint", "entrypoints"));
  EXPECT_TRUE(HasPrefixFold("Korvane.x", "korvane"));
}

TEST(FormatFloat, MatchesGoShortestForms) {
  struct Case {
    double v;
    char fmt;
    std::string_view want;
  } cases[] = {
      {0, 'g', "0"},           {1, 'g', "1"},         {1.5, 'g', "1.5"},
      {1e6, 'g', "1e+06"},     {123456, 'g', "123456"}, {1e-5, 'g', "1e-05"},
      {0.0001, 'g', "0.0001"}, {1234567, 'g', "1.234567e+06"},
      {0.1 + 0.2, 'g', "0.30000000000000004"},      {-2.5, 'g', "-2.5"},
      {1e21, 'f', "1000000000000000000000"},         {1e-7, 'e', "1e-07"},
      {123.456, 'e', "1.23456e+02"},                 {0.000123, 'f', "0.000123"},
  };
  // The g format changes to an exponent at both ends: 123456 and 0.0001 are written plainly, 1e+06
  // and 1e-05 are not.
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v, c.fmt), c.want) << c.v;
  // With 32 bits the digits need only identify a float. Taken as a double, the same value would
  // need 0.10000000149011612.
  EXPECT_EQ(FormatFloat(0.1f, 'g', 32), "0.1");
}

TEST(PathBase, TakesLastElement) {
  EXPECT_EQ(PathBase("/usr/local/bin/velctl"), "velctl");
  EXPECT_EQ(PathBase("velctl"), "velctl");
  EXPECT_EQ(PathBase("./bin/velctl/"), "velctl");
  // An empty path gives a dot, not an empty string.
  EXPECT_EQ(PathBase(""), ".");
}

}  // namespace
}  // namespace base
