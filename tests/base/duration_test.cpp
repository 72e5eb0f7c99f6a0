// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(FormatDuration, MatchesGoString) {
  struct Case {
    int64_t ns;
    std::string_view want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {2200 * kMicrosecond, "2.2ms"},
      {3300 * kMillisecond, "3.3s"},
      {4 * kMinute + 5 * kSecond, "4m5s"},
      {4 * kMinute + 5001 * kMillisecond, "4m5.001s"},
      {5 * kHour + 6 * kMinute + 7001 * kMillisecond, "5h6m7.001s"},
      {8 * kMinute + 1, "8m0.000000001s"},
      {kHour, "1h0m0s"},
      {-1500 * kMillisecond, "-1.5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  // Once a larger unit is present the smaller ones are kept even at zero, as in 1h0m0s, while a
  // value below one second uses a single smaller unit: 1100 ns gives 1.1µs. The minimum has no
  // positive counterpart in int64, so it cannot simply be negated first.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.want) << c.ns;
}

TEST(ParseDuration, AcceptsGoForms) {
  struct Case {
    std::string_view in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"5s", 5 * kSecond},
      {"30s", 30 * kSecond},
      {"1478s", 1478 * kSecond},
      {"-5s", -5 * kSecond},
      {"+5s", 5 * kSecond},
      {"-0", 0},
      {"5.0s", 5 * kSecond},
      {"5.6s", 5 * kSecond + 600 * kMillisecond},
      {"5.s", 5 * kSecond},
      {".5s", 500 * kMillisecond},
      {"1.004s", 1 * kSecond + 4 * kMillisecond},
      {"10ns", 10},
      {"11us", 11 * kMicrosecond},
      {"12\u00b5s", 12 * kMicrosecond},
      {"12\u03bcs", 12 * kMicrosecond},
      {"13ms", 13 * kMillisecond},
      {"15m", 15 * kMinute},
      {"16h", 16 * kHour},
      {"3h30m", 3 * kHour + 30 * kMinute},
      {"1h30m", 90 * kMinute},
      {"-2m3.4s", -(2 * kMinute + 3400 * kMillisecond)},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"0.100000000000000000000h", 6 * kMinute},
  };
  // Both the micro sign and the Greek letter mu are accepted. The last row has more fraction
  // digits than an int64 can hold, yet 0.1h must still come out as exactly 6 minutes.
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseDuration, RefusesWithGoMessages) {
  struct Case {
    std::string_view in, message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"10x", R"(time: unknown unit "x" in duration "10x")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
  };
  // 9223372036854775808ns is one too many here, though the same number with a minus sign is
  // accepted above. 3000000h exceeds the maximum of about 2562047h. A number without a unit has
  // its own message, and an invalid byte is shown as a \x escape.
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace base
