// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/tabwriter.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Aligns tab-separated text under two sets of options and compares the whole output, line feeds
// included. A cell is text ended by a tab, and a column's width is worked out over neighbouring
// lines that have a cell there.
TEST(AlignColumns, FollowsGoTabwriter) {
  TabWriterOptions help{.minWidth = 4, .tabWidth = 0, .padding = 4, .padChar = ' '};
  // With padding 2, the widest cell "ccc" makes its column 3 + 2 = 5 wide, so "a" is followed by
  // four spaces. Under `help`, an empty leading cell still takes 4.
  TabWriterOptions table{.minWidth = 0, .tabWidth = 4, .padding = 2, .padChar = ' '};
  struct Case {
    std::string_view name;
    TabWriterOptions options;
    std::string_view in, want;
  } cases[] = {
      {"text after the last tab is not a cell", table, "a\tb\nccc\td\n", "a    b\nccc  d\n"},
      {"a line without a tab ends the block", table, "a\tb\nx\nccc\td\n", "a  b\nx\nccc  d\n"},
      {"columns align independently", table, "ID\tNAME\tX\n1\tlonger-name\ty\n",
       "ID  NAME         X\n1   longer-name  y\n"},
      {"minimum width and leading tab", help, "\tap\tApply\n\tlonger\tX\n",
       "    ap        Apply\n    longer    X\n"},
      {"widths count runes", table, "\u00e9\u00e9\tx\nab\ty\n", "\u00e9\u00e9  x\nab  y\n"},
      {"open last line keeps no line feed", table, "a\tb\nc\td", "a  b\nc  d"},
      {"empty cells still pad", table, "\tx\nabc\ty\n", "     x\nabc  y\n"},
      {"a shorter line splits deeper columns", table, "a\tb\tc\nd\te\nf\tgg\th\n",
       "a  b  c\nd  e\nf  gg  h\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(AlignColumns(c.in, c.options), c.want) << c.name;
}

}  // namespace
}  // namespace base
