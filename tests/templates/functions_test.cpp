// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/functions.h"

#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace templates {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A count of zero or below gives an empty list, not an error.
TEST(FunctionsTest, ControllerNamesCountFromZero) {
  EXPECT_THAT(ControllerNames(3), ElementsAre("controller-0", "controller-1", "controller-2"));
  EXPECT_THAT(ControllerNames(0), IsEmpty());
  EXPECT_THAT(ControllerNames(-1), IsEmpty());
}

TEST(FunctionsTest, AddrsBracketsHostsHoldingColons) {
  // Without the brackets, fd00::1 and port 4242 would run together as fd00::1:4242, which reads as
  // another IPv6 address.
  EXPECT_THAT(Addrs({"a", "fd00::1", "10.0.0.1"}, "4242"), ElementsAre("a:4242", "[fd00::1]:4242", "10.0.0.1:4242"));
  EXPECT_THAT(Addrs({}, "4242"), IsEmpty());
}

TEST(FunctionsTest, WithoutRemovesEveryEqualElement) {
  // Elements are compared whole, so "ab" stays although it begins with "a".
  EXPECT_THAT(Without({"a", "b", "a", "ab"}, "a"), ElementsAre("b", "ab"));
  EXPECT_EQ(Join(",", Without({"x"}, "x")), "");
  EXPECT_EQ(Join(",", {"a", "b", "c"}), "a,b,c");
}

TEST(FunctionsTest, IndexReportsOutOfRange) {
  std::vector<std::string> nodes{"n0", "n1"};
  EXPECT_EQ(Index(nodes, 1).value(), "n1");
  // 2 is the first index past the two nodes. -1 must be refused as a signed number, with its own
  // value in the message.
  for (std::int64_t i : {2, -1}) {
    auto got = Index(nodes, i);
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error().Message(), "error calling index: index out of range: " + std::to_string(i));
  }
}

TEST(FunctionsTest, B64EncMatchesStandardVectors) {
  struct Case {
    std::string in, want;
  };
  // Inputs of one, two and three bytes cover two, one and no padding characters. The last row
  // gives its length because the literal starts with a NUL; its bytes 00 ff fe split into 0, 15,
  // 63 and 62, which reach both "/" and "+".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const Case& c : cases) EXPECT_EQ(B64Enc(c.in), c.want) << c.in;
  // Long inputs stay on one line.
  EXPECT_EQ(B64Enc(std::string(300, 'a')).find('\n'), std::string::npos);
}

TEST(FunctionsTest, UUIDv4IsRandomVersion4) {
  // The fixed 4 is the version digit, and the digit from 8 to b holds the variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto id = UUIDv4();
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so 16 entries mean that no UUID came twice.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace templates
