// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Programs velctl runs for a while and talks to (exec credential plugins, the
// ssh of an ssh:// Docker host): started with the streams they need, their
// output read within a bound, and ended and reaped on every way out.
//
// Every child that has not been reaped is listed in a process-wide registry,
// so that the interrupt path (base/interrupt.h) can end it before velctl dies:
// an interrupted command leaves no program of its own behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The most of a child's last line of standard error that is kept: enough for
// any message a program means to give, and no more in an error line.
inline constexpr size_t kMaxChildErrorLine = 512;

// Where the child's standard streams go.
enum class ChildInput {
  inherit,
  devNull,
  socket,  // one end of a socket pair, shared with standard output (ChildOutput::socket)
};
enum class ChildOutput {
  inherit,
  pipe,    // read by the parent through ChildProcess::Output
  socket,  // the same socket as standard input
};
enum class ChildErrors {
  inherit,
  lastLine,  // read as it comes; its last line is kept (ChildProcess::LastErrorLine)
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a slash
  // "NAME=value" entries; none: velctl's own environment.
  std::optional<std::vector<std::string>> env;
  ChildInput input = ChildInput::inherit;
  ChildOutput output = ChildOutput::inherit;
  ChildErrors errors = ChildErrors::inherit;
};

// The text of a status that waitpid reported: "exit status 255", "killed by
// signal 9".
std::string ExitText(int status);

class ChildProcess {
 public:
  // The step that failed, so that each caller words its error as it always has.
  enum class Step { pipe, spawn };
  struct Failure {
    Step step = Step::spawn;
    int err = 0;  // the errno value
  };

  // Starts the child with the interrupt signals unblocked (velctl blocks
  // them in all its threads).
  static std::expected<ChildProcess, Failure> Start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // Ends the child (Kill) unless it has been reaped.
  ~ChildProcess();

  pid_t Pid() const;
  // The parent's end of standard output (ChildOutput::pipe), or -1.
  int Output() const;
  // The parent's end of the socket that is the child's standard input and
  // output (ChildInput::socket), or -1.
  int Socket() const;
  // Hands the socket over to its next owner (an event loop's socket), which
  // closes it; -1 after that.
  int ReleaseSocket();
  // Closes the parent's ends of standard input and output.
  void CloseStreams();

  // Waits for the child to end and reaps it; its status as waitpid gives it.
  // Once reaped, returns the same status again.
  int Wait();
  // Ends the child with SIGKILL unless it has ended already, then reaps it.
  int Kill();
  // Closes the parent's ends of standard input and output, gives the child
  // `grace` to end on its own (a program that reads to the end of its input
  // then stops), then ends it as Kill does. Its status.
  int End(std::chrono::nanoseconds grace);

  // The last line that is not empty of what the child wrote on standard
  // error (ChildErrors::lastLine), without its line end, cut after
  // kMaxChildErrorLine bytes ("..." then), with its control characters
  // escaped as in every error line. Complete once the child is reaped.
  std::string LastErrorLine() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads `fd` to its end, keeping at most `limit` bytes; `more` says that the
// writer had more to give when reading stopped there.
struct BoundedRead {
  std::string data;
  bool more = false;
};
BoundedRead ReadUpTo(int fd, size_t limit);

// Keeps the last line that is not empty of a stream fed in pieces, within
// kMaxChildErrorLine bytes. Used by ChildProcess; on its own for tests.
class LastLine {
 public:
  void Feed(std::string_view bytes);
  // As ChildProcess::LastErrorLine.
  std::string Text() const;

 private:
  std::string current_, last_;
  bool currentCut_ = false, lastCut_ = false;
};

// Kills every listed child and reaps it, and keeps the registry locked from
// then on, so that no child is started afterwards. Only for a process that is
// about to end (the interrupt path).
void EndLiveChildrenForExit();

}  // namespace base
