// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/child_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// Whether the process is gone: not running, and not a zombie waiting for
// someone to reap it.
bool gone(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

ChildProcess start(ChildSpec spec) {
  auto child = ChildProcess::Start(spec);
  if (!child) throw std::runtime_error("cannot start " + spec.argv[0]);
  return std::move(*child);
}

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(LastLine, KeepsTheLastLineThatIsNotEmptyBoundedAndEscaped) {
  const std::string longLine(kMaxChildErrorLine + 10, 'x');
  // A line of 511 ASCII bytes and a three-byte rune: the cut falls inside it.
  const std::string cutRune = std::string(kMaxChildErrorLine - 1, 'y') + "\u20ac";
  struct Case {
    std::vector<std::string> pieces;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"one\ntwo\n"}, "two"},
      {{"one\ntw", "o"}, "two"},  // not ended by a line feed
      {{"ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n"},
       "ssh: connect to host 127.0.0.1 port 1: Connection refused"},
      {{"the message\n", "\n", "\r\n"}, "the message"},
      {{"\x1b[31mred\x1b[0m\tand\x7f\n"}, "\\x1b[31mred\\x1b[0m\tand\\x7f"},
      {{longLine + "\n"}, std::string(kMaxChildErrorLine, 'x') + "..."},
      {{longLine.substr(0, 300), longLine.substr(300)}, std::string(kMaxChildErrorLine, 'x') + "..."},
      {{longLine + "\nshort\n"}, "short"},
      {{cutRune + "\n"}, std::string(kMaxChildErrorLine - 1, 'y') + "..."},
      {{std::string(kMaxChildErrorLine, 'z') + "\n"}, std::string(kMaxChildErrorLine, 'z')},
  };
  for (const Case& c : cases) {
    LastLine last;
    for (const std::string& piece : c.pieces) last.Feed(piece);
    EXPECT_EQ(last.Text(), c.line) << testing::PrintToString(c.pieces);
  }
}

TEST(ChildProcess, ConversesOverOneSocketAndKeepsTheLastErrorLine) {
  ChildProcess child =
      start({.argv = {"/bin/sh", "-c", "read line; echo \"got $line\"; echo first >&2; echo 'last words' >&2; exit 3"},
             .input = ChildInput::socket,
             .output = ChildOutput::socket,
             .errors = ChildErrors::lastLine});
  ASSERT_GE(child.Socket(), 0);
  EXPECT_EQ(child.Output(), -1);
  ASSERT_EQ(::send(child.Socket(), "hello\n", 6, MSG_NOSIGNAL), 6);
  EXPECT_EQ(readLine(child.Socket()), "got hello");
  const int status = child.Wait();
  EXPECT_EQ(ExitText(status), "exit status 3");
  EXPECT_EQ(child.LastErrorLine(), "last words");
  EXPECT_EQ(child.Wait(), status);  // reaped once
  EXPECT_TRUE(gone(child.Pid()));
}

TEST(ChildProcess, ReadsStandardErrorWhileTheParentWaitsForOutput) {
  // Far more than a pipe holds: a child left to block on its standard error
  // would never write its output.
  ChildProcess child = start({.argv = {"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done"},
                              .output = ChildOutput::pipe,
                              .errors = ChildErrors::lastLine});
  BoundedRead out = ReadUpTo(child.Output(), 100);
  EXPECT_EQ(out.data, "done\n");
  EXPECT_FALSE(out.more);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.LastErrorLine(), std::string(kMaxChildErrorLine, 'e') + "...");
}

TEST(ChildProcess, WaitReturnsWhileAProgramOfTheChildHoldsStandardError) {
  ChildProcess child = start({.argv = {"/bin/sh", "-c", "sleep 30 & echo $!; echo bye >&2"},
                              .output = ChildOutput::pipe,
                              .errors = ChildErrors::lastLine});
  const pid_t sleeper = std::stoi(readLine(child.Output()));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(child.LastErrorLine(), "bye");
  ::kill(sleeper, SIGKILL);
}

TEST(ChildProcess, OutputIsReadWithinItsBound) {
  for (size_t limit : {10000, 9999}) {
    ChildProcess child = start({.argv = {"head", "-c", "10000", "/dev/zero"}, .output = ChildOutput::pipe});
    BoundedRead out = ReadUpTo(child.Output(), limit);
    EXPECT_EQ(out.more, limit < 10000) << limit;
    if (out.more) {
      EXPECT_LE(out.data.size(), limit);
    } else {
      EXPECT_EQ(out.data, std::string(10000, '\0'));
    }
  }
}

TEST(ChildProcess, IsKilledAndReapedOnEveryWayOut) {
  pid_t pid = -1;
  {
    ChildProcess child = start({.argv = {"sleep", "100"}, .input = ChildInput::devNull});
    pid = child.Pid();
    ChildProcess moved = std::move(child);  // the moved-from one owns nothing
  }
  EXPECT_TRUE(gone(pid));
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ChildProcess child = start({.argv = {"/bin/sh", "-c", "trap '' TERM INT HUP; exec sleep 100"}});
  EXPECT_EQ(ExitText(child.Kill()), "killed by signal 9");
  EXPECT_TRUE(gone(child.Pid()));
}

// End closes the child's input: one that stops at its end is waited for, and
// one that does not is killed once the grace is over.
TEST(ChildProcess, EndGivesTheChildItsGraceThenKillsIt) {
  ChildProcess reader = start({.argv = {"/bin/sh", "-c", "cat >/dev/null; exit 4"},
                               .input = ChildInput::socket,
                               .output = ChildOutput::socket});
  EXPECT_EQ(ExitText(reader.End(10s)), "exit status 4");

  ChildProcess deaf = start({.argv = {"/bin/sh", "-c", "trap '' TERM INT HUP; exec sleep 100"},
                             .input = ChildInput::socket,
                             .output = ChildOutput::socket});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ExitText(deaf.End(200ms)), "killed by signal 9");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(gone(deaf.Pid()));
}

TEST(ChildProcess, StartFailureSaysWhichStep) {
  auto child = ChildProcess::Start({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().step, ChildProcess::Step::spawn);
  EXPECT_EQ(child.error().err, ENOENT);
}

// An interrupted command ends its children before it dies by the signal.
TEST(ChildProcess, AnInterruptEndsTheChildren) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ChildProcess probe = start({.argv = {CHILD_INTERRUPT_PROBE, "sleep", "100"}, .output = ChildOutput::pipe});
    const std::string line = readLine(probe.Output());
    ASSERT_FALSE(line.empty()) << "the probe started no child";
    const pid_t sleeper = std::stoi(line);
    ::kill(probe.Pid(), sig);
    const int status = probe.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << ExitText(status);
    EXPECT_TRUE(gone(sleeper)) << sig;
    if (!gone(sleeper)) ::kill(sleeper, SIGKILL);
  }
}

}  // namespace
}  // namespace base
