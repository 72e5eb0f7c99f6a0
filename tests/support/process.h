// Runs a program to completion and captures its outputs, for tests of whole
// processes.
#pragma once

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

// The command line that starts `argv`. In a cross-build, whose test programs
// run under the build's emulator (CMAKE_CROSSCOMPILING_EMULATOR), a program
// built for the target cannot be executed directly: every word of `argv` that
// is one (an executable ELF file for the target) is replaced by a script of
// the host that runs it through the emulator, so that it also works where a
// helper execs it (sh -c 'exec "$@"', env, timeout, strace) or a script runs
// it as "$1". In a native build `argv` comes back unchanged. Run (and so
// RunMeasured and RunShell) and DevController call it; a test that starts a
// program of the build by other means does too.
std::vector<std::string> CommandLine(std::vector<std::string> argv);

// Runs `argv` (a bare program name is looked up in PATH) with the current
// environment changed by `env` (an empty value removes the variable) and
// `input` on standard input; standard output is a pipe or a pseudo-terminal.
ProcessResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                  const std::string& input = "", Stdout stdoutKind = Stdout::pipe);

// Runs `command` with /bin/sh; `out` holds what it wrote to either output.
ProcessResult RunShell(const std::string& command);

// Run, with the program started by a small helper process that measures its
// peak memory (a program forked from the test itself would count the test's
// own memory at the fork).
ProcessResult RunMeasured(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = "");

// Whether a bound on a program's peak memory means anything in this build: not
// under AddressSanitizer, whose shadow memory and quarantine add to it, nor
// under an emulator, whose own memory is counted with the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(VELCTL_TEST_EMULATED)
inline constexpr bool kMemoryBoundsHold = false;
#else
inline constexpr bool kMemoryBoundsHold = true;
#endif

}  // namespace testsupport
