// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/gotext.h"

namespace base::term {
namespace {

// Styles and filters text for display and prints the progress of steps. The flag below is shared
// by the whole file and read whenever text is styled, so it must be settled first; until then text
// stays plain. StepPrinter is either in a step or between steps: Info and ErrorLine queue their
// lines during a step and print at once otherwise, and finish writes the status before releasing
// the queue in order. EscapeControls and RedactPrivateKeys depend on their arguments alone.
bool colorEnabled = false;

std::string styled(std::string_view code, std::string_view text) {
  if (!colorEnabled) return std::string(text);
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

// Every further line of a multi-line text is indented by four blanks.
std::string indentContinuation(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

void Init() {
  const char* termName = std::getenv("TERM");
  const char* noColor = std::getenv("NO_COLOR");
  // One decision serves both streams: error lines held during a step are styled by it too.
  colorEnabled = isatty(STDOUT_FILENO) == 1 && !(termName != nullptr && std::strcmp(termName, "dumb") == 0) &&
                 !(noColor != nullptr && *noColor != '\0');
}

void SetColorEnabled(bool enabled) { colorEnabled = enabled; }

std::string Success(std::string_view text) { return styled("32;1", text); }
std::string Failure(std::string_view text) { return styled("31;1", text); }
std::string Faint(std::string_view text) { return styled("97;2", text); }

std::string EscapeControls(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune d = base::DecodeRune(text, i);
    // Tested on decoded characters, not bytes: "À" is C3 80 in UTF-8, and its second byte alone
    // would look like a C1 control.
    const bool control = (d.rune < 0x20 && d.rune != '\t' && !(keepLineFeeds && d.rune == '\n')) ||
                         (d.rune >= 0x7f && d.rune <= 0x9f);
    if (control) {
      base::AppendEscape(out, d.rune);
    } else {
      // Copies the source bytes instead of encoding the character again, which keeps the text
      // unchanged.
      out.append(text.substr(i, static_cast<size_t>(d.width)));
    }
    i += static_cast<size_t>(d.width);
  }
  return out;
}

namespace {

// Characters of a PEM block's body and headers, in raw or quoted form:
// base64, line breaks (or their escapes), and the "Proc-Type: 4,ENCRYPTED"
// style headers of older encrypted keys.
bool pemBodyChar(char c) {
  // Letters and blanks belong to the set, so after a key without an END line ordinary words are
  // removed too, up to a character such as a double quote.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("+/=\r\n\\ :,-").find(c) != std::string_view::npos;
}

}  // namespace

std::string RedactPrivateKeys(std::string_view text, std::string_view placeholder) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kLabelEnd = "PRIVATE KEY";
  std::string out;
  size_t done = 0;
  for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    // The search resumes one byte after the last marker, so it can find one inside a block already
    // replaced.
    if (at < done) continue;
    size_t labelStart = at + kBegin.size();
    size_t labelStop = text.find(kDashes, labelStart);
    // A further BEGIN marker would itself contain these dashes, so no other block can follow.
    if (labelStop == std::string_view::npos) break;
    std::string_view label = text.substr(labelStart, labelStop - labelStart);
    // Accepts "RSA PRIVATE KEY" but not "CERTIFICATE". A line feed in the label means the dashes
    // found belong to a later line.
    if (!label.ends_with(kLabelEnd) || label.find('\n') != std::string_view::npos) continue;
    std::string endMarker = "-----END " + std::string(label) + "-----";
    size_t stop = text.find(endMarker, labelStop);
    if (stop != std::string_view::npos) {
      stop += endMarker.size();
    } else {
      stop = labelStop + kDashes.size();
      while (stop < text.size() && pemBodyChar(text[stop])) ++stop;
    }
    out.append(text.substr(done, at - done));
    out += placeholder;
    done = stop;
  }
  // A replaced block ends beyond offset 0, so 0 means that nothing was replaced.
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

void StepPrinter::Start(std::string_view text) {
  if (open_) Ok();
  std::string line(text);
  line += "...";
  // No line feed is written, so the status lands on the same line ("text...ok"); this is why other
  // lines must wait.
  show(out_, line);
  open_ = true;
}

void StepPrinter::Ok() { finish(Success("ok")); }

// The error is handed back even when no step is open; only the "ko" is left out then.
base::Error StepPrinter::Fail(base::Error error) {
  finish(Failure("ko"));
  return error;
}

void StepPrinter::finish(std::string_view status) {
  if (!open_) return;
  std::string line(status);
  line += '\n';
  show(out_, line);
  open_ = false;
  std::vector<Pending> held = std::move(pending_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next step.
  pending_.clear();
  for (const Pending& p : held) emit(p, true);
}

void StepPrinter::Info(std::string_view line) {
  Pending p{false, std::string(line)};
  if (open_) {
    pending_.push_back(std::move(p));
  } else {
    emit(p, false);
  }
}

void StepPrinter::ErrorLine(std::string_view line) {
  Pending p{true, std::string(line)};
  if (open_) {
    pending_.push_back(std::move(p));
  } else {
    emit(p, false);
  }
}

void StepPrinter::emit(const Pending& p, bool held) {
  std::string text;
  if (held) {
    // The four blanks match the width of "  > ", so "a\nb" prints with "b" directly below "a".
    std::string body = indentContinuation(p.text);
    text = "  > " + (p.isError ? Failure(body) : Faint(body));
  } else {
    text = p.text;
  }
  text += '\n';
  show(p.isError ? err_ : out_, text);
}

// Progress is shown on a best-effort basis: a closed or full standard output
// must not fail the command, whose result is its files and its exit status.
void StepPrinter::show(base::Writer& to, std::string_view text) { static_cast<void>(to.Write(text)); }

}  // namespace base::term
