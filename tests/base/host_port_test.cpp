// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The one host:port splitter and joiner, over the forms every caller meets.
#include "base/host_port.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Runs the splitter, the port parser, the joiner and the percent decoder over tables of short
// texts, comparing values on success and the fault or offset on failure. Splitting yields text for
// both host and port, and an absent port is an empty string rather than a fault. The functions are
// pure text work here, so the tests share no state and may run in any order.
TEST(SplitHostPort, ReadsHostsAndPortsAsAURLAuthority) {
  using Kind = HostPortFault::Kind;
  struct Case {
    std::string_view text;
    std::string_view host, port;  // when it splits
    // When set, the case expects a fault, and `rest` is the part of the input at which reading
    // stopped: "[::1]x" gives "x", while a bad port keeps its colon, as in ":http".
    std::optional<Kind> fault;    // when it does not
    std::string_view rest = {};
  } cases[] = {
      {"10.0.0.7:2376", "10.0.0.7", "2376"},
      {"10.0.0.7", "10.0.0.7", ""},
      {"[::1]:6443", "::1", "6443"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"node1.example.test:0", "node1.example.test", "0"},
      {"node1:65535", "node1", "65535"},
      {"node1:", "node1", ""},
      {"node1", "node1", ""},
      {":2375", "", "2375"},
      {"", "", ""},
      // Without brackets the last colon starts the port.
      {"::1:2375", "::1", "2375"},
      {"[::1", "", "", Kind::missingBracket, "[::1"},
      {"[::1]x", "", "", Kind::afterBracket, "x"},
      {"[::1]2375", "", "", Kind::afterBracket, "2375"},
      {"[::1]:http", "", "", Kind::badPort, ":http"},
      {"node1:65536", "", "", Kind::badPort, ":65536"},
      {"node1:-1", "", "", Kind::badPort, ":-1"},
      {"node1:80/", "", "", Kind::badPort, ":80/"},
      // A bare IPv6 address is no host and port: callers that take one
      // check for an address first.
      {"::1", ":", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto split = SplitHostPort(c.text);
    if (c.fault) {
      // The streamed text is evaluated only when the assertion fails, which is when a value exists
      // to dereference.
      ASSERT_FALSE(split.has_value()) << split->host << " " << split->port;
      EXPECT_EQ(split.error().kind, *c.fault);
      EXPECT_EQ(split.error().rest, c.rest);
      continue;
    }
    ASSERT_TRUE(split.has_value()) << split.error().rest;
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
}

TEST(ParsePort, TakesDecimalDigitsUpTo65535) {
  EXPECT_EQ(ParsePort("0"), 0);
  EXPECT_EQ(ParsePort("2376"), 2376);
  // Leading zeros are no fault even past five characters: the bound is on the value, not on the
  // length.
  EXPECT_EQ(ParsePort("0002376"), 2376);
  EXPECT_EQ(ParsePort("65535"), 65535);
  // The twenty nines exceed 64 bits, so an overflow has to be refused and must not wrap into a
  // valid port.
  for (std::string_view bad : {"", "65536", "99999999999999999999", "+80", " 80", "80 ", "0x50", "http"}) {
    EXPECT_FALSE(ParsePort(bad).has_value()) << bad;
  }
}

TEST(JoinHostPort, BracketsAnIPv6HostOnce) {
  struct Case {
    std::string_view host, want;
  } cases[] = {
      {"node1", "node1:55055"}, {"10.0.0.7", "10.0.0.7:55055"},           {"::1", "[::1]:55055"},
      {"[::1]", "[::1]:55055"}, {"fe80::1%eth0", "[fe80::1%eth0]:55055"}, {"[fe80::1]", "[fe80::1]:55055"},
      {"", ":55055"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinHostPort(c.host, "55055"), c.want) << c.host;
}

TEST(PercentDecode, DecodesEscapesAndPointsAtABadOne) {
  EXPECT_EQ(PercentDecode("ops"), "ops");
  EXPECT_EQ(PercentDecode("o%70s%2Fx%2f"), "ops/x/");
  // The expected string is built by length, since a plain "\0" literal would convert to an empty
  // string.
  EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(PercentDecode(""), "");
  struct Case {
    std::string_view text;
    // Offset of the faulty "%" in the encoded text, not in the output: "%41%g1" decodes one byte
    // first, yet reports 3.
    size_t at;
  } bad[] = {{"%", 0}, {"a%4", 1}, {"ab%zz", 2}, {"%41%g1", 3}};
  for (const auto& c : bad) {
    const auto decoded = PercentDecode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.at) << c.text;
  }
}

}  // namespace
}  // namespace base
