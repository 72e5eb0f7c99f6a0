// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Runs a program to completion and captures its outputs, for tests of whole
// processes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
  long peakKiB = 0;  // RunMeasured: the program's peak resident set size, in KiB
};

enum class Stdout { pipe, terminal };

// The emulator that runs programs built for another machine than the build
// host: the cross-build's own (CMAKE_CROSSCOMPILING_EMULATOR), else the
// command line in VELCTL_TEST_EMULATOR (words split at spaces); empty where
// every program runs natively.
const std::vector<std::string>& Emulator();

// The velctl a test of the binary layer runs: `built`, this build's own,
// unless VELCTL_TEST_BINARY names another build of the same source (the
// arm64 one, run under the emulator: `make test-arm64`).
std::string VelctlUnderTest(const std::string& built);

// The command line that starts `argv`. A program built for another machine
// than the build host (the cross-build's own, or VELCTL_TEST_BINARY) cannot
// be executed directly: with an emulator set, every word of `argv` that is one
// (an executable ELF file for a foreign machine) is replaced by a script of
// the host that runs it through the emulator, so that it also works where a
// helper execs it (sh -c 'exec "$@"', env, timeout, strace) or a script runs
// it as "$1". Otherwise `argv` comes back unchanged. Run (and so RunMeasured
// and RunShell) and DevController call it; a test that starts a program of the
// build by other means does too.
std::vector<std::string> CommandLine(std::vector<std::string> argv);

// Runs `argv` (a bare program name is looked up in PATH) with the current
// environment changed by `env` (an empty value removes the variable) and
// `input` on standard input; standard output is a pipe or a pseudo-terminal.
ProcessResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                  const std::string& input = "", Stdout stdoutKind = Stdout::pipe);

// `word` as one word of a shell command line: in single quotes, its own
// single quotes escaped.
std::string ShellQuoted(const std::string& word);

// Runs `command` with /bin/sh; `out` holds what it wrote to either output.
ProcessResult RunShell(const std::string& command);

// Run, with the program started by a small helper process that measures its
// peak memory (a program forked from the test itself would count the test's
// own memory at the fork).
ProcessResult RunMeasured(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = "");

// A program that runs beside a test until Stop. The constructor returns once
// the program has written its first line on standard output, and throws when
// it exits or stays silent for 20 seconds instead. The pipe is closed then:
// the program must write nothing more there.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();  // stops the program
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The first line, without its newline.
  const std::string& FirstLine() const { return firstLine_; }
  pid_t Pid() const { return pid_; }
  // Stops the program (SIGTERM, after SIGCONT should a test have stopped it)
  // and waits for it; stopping twice does nothing.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

// Whether a bound on a program's peak memory means anything in this run: not
// under AddressSanitizer, whose shadow memory and quarantine add to it, nor
// under an emulator, whose own memory is counted with the program's.
bool MemoryBoundsHold();

}  // namespace testsupport
