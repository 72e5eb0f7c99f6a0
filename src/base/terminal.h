// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Terminal output: colour decision, the colour styles and the step printer
// that long commands use to show their progress.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace base::term {

// Decides once whether colours are written: standard output is a terminal,
// TERM is not "dumb" and NO_COLOR is unset or empty. Called by the entry point before anything prints.
void Init();
// Tests force the decision.
void SetColorEnabled(bool enabled);

std::string Success(std::string_view text);  // bold green
std::string Failure(std::string_view text);  // bold red
std::string Faint(std::string_view text);    // faint bright white

inline constexpr std::string_view kCheckMark = "\u2714";

// `text` with its control characters (C0 but tab, DEL, C1) written as escapes
// ("\n", "\x1b", "\u009b"), so that text from outside (a server's status
// message) stays on one line and cannot drive the terminal. With
// `keepLineFeeds` line feeds pass unchanged (values printed in listings).
// Text without such characters comes back byte for byte.
std::string EscapeControls(std::string_view text, bool keepLineFeeds = false);

// `text` with every PEM private-key block ("-----BEGIN ... PRIVATE KEY-----"
// up to its END line, or up to where the key's characters stop when the END
// line is missing) replaced by `placeholder`, so that a key passed where it
// did not belong (a mistyped flag) never reaches an error line. Raw and
// quoted ("\n" for line feeds) forms are both recognised.
std::string RedactPrivateKeys(std::string_view text, std::string_view placeholder = "<private key>");

// Shows the steps of a command: "text..." then "ok" or "ko"; lines reported
// during a step are held back and printed after it.
class StepPrinter {
 public:
  explicit StepPrinter(base::Writer& out = base::Stdout(), base::Writer& err = base::Stderr())
      : out_(out), err_(err) {}
  StepPrinter(const StepPrinter&) = delete;
  StepPrinter& operator=(const StepPrinter&) = delete;

  // Starts a step, ending an open one with "ok" first.
  void Start(std::string_view text);
  // Ends the open step with "ok".
  void Ok();
  // Ends the open step with "ko" and returns the error for the command to return.
  base::Error Fail(base::Error error);
  // Reports an informational or error line.
  void Info(std::string_view line);
  void ErrorLine(std::string_view line);

 private:
  struct Pending {
    bool isError;
    std::string text;
  };
  void finish(std::string_view status);
  void emit(const Pending& line, bool held);
  static void show(base::Writer& to, std::string_view text);

  base::Writer& out_;
  base::Writer& err_;
  bool open_ = false;
  std::vector<Pending> pending_;
};

}  // namespace base::term
