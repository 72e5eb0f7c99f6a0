// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/terminal.h"

#include <gtest/gtest.h>

namespace base::term {
namespace {

// Compares the exact bytes that the colour styles, the step printer and the control-character
// escaper produce. Colour is a switch shared by the whole process, so the tests that depend on it
// set it first and leave it off. The step printer writes to two string writers, whose text is read
// between calls to show when held lines come out.
TEST(Styles, WrapOnlyWhenColourIsOn) {
  SetColorEnabled(true);
  EXPECT_EQ(Success("ok"), "\x1b[32;1mok\x1b[0m");
  EXPECT_EQ(Failure("ko"), "\x1b[31;1mko\x1b[0m");
  EXPECT_EQ(Faint("i"), "\x1b[97;2mi\x1b[0m");
  SetColorEnabled(false);
  EXPECT_EQ(Failure("ko"), "ko");
}

TEST(StepPrinter, HoldsLinesUntilTheStepEnds) {
  SetColorEnabled(false);
  base::StringWriter out, err;
  StepPrinter p(out, err);
  p.Info("before any step");
  p.Start("Backing up");
  p.Info("first\nsecond");
  p.ErrorLine("bad");
  // The line given before any step went straight out, but those given during the step are held, so
  // the status can still land on the step's own line.
  EXPECT_EQ(out.Text(), "before any step\nBacking up...");
  p.Start("Writing");  // ends the open step with ok
  EXPECT_EQ(out.Text(), "before any step\nBacking up...ok\n  > first\n    second\nWriting...");
  EXPECT_EQ(err.Text(), "  > bad\n");
  base::Error e = p.Fail(base::Error::New("boom"));
  EXPECT_EQ(e.Message(), "boom");
  EXPECT_EQ(out.Text(), "before any step\nBacking up...ok\n  > first\n    second\nWriting...ko\n");
  // No step is open after Fail, so this line appears at once and without the "  > " mark.
  p.ErrorLine("after");
  EXPECT_EQ(err.Text(), "  > bad\nafter\n");
}

TEST(StepPrinter, ColoursStatusAndHeldLines) {
  SetColorEnabled(true);
  base::StringWriter out, err;
  StepPrinter p(out, err);
  p.Start("Step");
  p.Info("note");
  p.Ok();
  EXPECT_EQ(out.Text(), "Step...\x1b[32;1mok\x1b[0m\n  > \x1b[97;2mnote\x1b[0m\n");
  SetColorEnabled(false);
}

}  // namespace
}  // namespace base::term

TEST(EscapeControls, KeepsTextOnOneLineAndInert) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text, tabs\tand \"quotes\" stay", "plain text, tabs\tand \"quotes\" stay"},
      {"first\nsecond\r\n", "first\\nsecond\\r\\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"\a\b\f\v", "\\a\\b\\f\\v"},
      {"csi \u009b2J, nel \u0085", "csi \\u009b2J, nel \\u0085"},
      {"caf\u00e9 \u2714 \xff", "caf\u00e9 \u2714 \xff"},
  };
  // Tabs, printable UTF-8 and the stray byte 0xFF pass unchanged; U+009B is escaped because, like
  // ESC [, it can start a terminal sequence.
  for (const auto& c : cases) EXPECT_EQ(base::term::EscapeControls(c.in), c.out) << c.in;
}
