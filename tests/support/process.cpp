// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testsupport {
namespace {

// The machine of the build host, where every program runs: a program built
// for another needs the emulator.
Elf64_Half hostMachine() {
  const std::string_view processor = VELCTL_TEST_HOST_PROCESSOR;
  if (processor == "x86_64" || processor == "AMD64") return EM_X86_64;
  if (processor == "aarch64" || processor == "arm64") return EM_AARCH64;
  return EM_NONE;
}

// Whether `path` is an executable 64-bit ELF file for another machine than
// the build host. Only regular files are opened (a path to a FIFO would block).
bool builtForAnotherMachine(const std::string& path) {
  struct stat st{};
  if (path.find('/') == std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & S_IXUSR) == 0) {
    return false;
  }
  Elf64_Ehdr header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         hostMachine() != EM_NONE && header.e_machine != hostMachine();
}

std::vector<std::string> splitWords(const std::string& text, char separator) {
  std::vector<std::string> words;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A shell script of the host that runs `program` through the emulator with
// its arguments, written into the build tree when it is missing or names
// another emulator (the same bytes by every test, renamed into place). It
// stands where the program would on any command line: first, after
// `sh -c 'exec "$@"'`, env, timeout or strace, or as a script's argument in a
// private root.
std::string emulatedProgram(const std::string& program) {
  std::string name = program;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string dir = VELCTL_TEST_WRAPPER_DIR;
  const std::string path = dir + "/" + name;
  std::string script =
      "#!/bin/sh\n# Written by testsupport::CommandLine: runs a program built for another machine.\nexec";
  for (const std::string& word : Emulator()) script += " " + ShellQuoted(word);
  script += " " + ShellQuoted(program) + " \"$@\"\n";
  if (std::ifstream existing(path); existing && ::access(path.c_str(), X_OK) == 0 &&
                                    std::string(std::istreambuf_iterator<char>(existing), {}) == script) {
    return path;
  }
  ::mkdir(dir.c_str(), 0755);
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return program;
  const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::fchmod(fd, 0755);
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return program;
  }
  return path;
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const std::vector<std::string>& Emulator() {
  static const std::vector<std::string> emulator = [] {
    const char* chosen = std::getenv("VELCTL_TEST_EMULATOR");
    return *VELCTL_TEST_EMULATOR ? splitWords(VELCTL_TEST_EMULATOR, ';')  // CMake's list separator
                                 : splitWords(chosen ? chosen : "", ' ');
  }();
  return emulator;
}

std::string VelctlUnderTest(const std::string& built) {
  const char* chosen = std::getenv("VELCTL_TEST_BINARY");
  return chosen && *chosen ? chosen : built;
}

bool MemoryBoundsHold() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return Emulator().empty();
#endif
}

std::vector<std::string> CommandLine(std::vector<std::string> argv) {
  if (Emulator().empty()) return argv;
  for (std::string& word : argv) {
    if (builtForAnotherMachine(word)) word = emulatedProgram(word);
  }
  return argv;
}

ProcessResult Run(const std::vector<std::string>& program, const std::map<std::string, std::string>& env,
                  const std::string& input, Stdout stdoutKind) {
  const std::vector<std::string> argv = CommandLine(program);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  if (stdoutKind == Stdout::terminal) {
    termios raw{};
    cfmakeraw(&raw);  // no line-ending translation: the bytes arrive as written
    if (openpty(&out[0], &out[1], nullptr, &raw, nullptr) != 0) return {};
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(out[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        unsetenv(k.c_str());
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());  // a bare name is looked up in PATH
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);  // a pty reports EIO once the child is gone
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult RunMeasured(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input) {
  char path[] = "/tmp/velctl-peak-rss.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::vector<std::string> wrapped{PEAK_RSS_PATH, path};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  ProcessResult result = Run(wrapped, env, input);
  if (FILE* in = std::fopen(path, "r")) {
    if (std::fscanf(in, "%ld", &result.peakKiB) != 1) result.peakKiB = 0;
    std::fclose(in);
  }
  unlink(path);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& program) {
  // The argument vector is built before fork: the test process may run other
  // threads, so the child only execs.
  std::vector<std::string> copies = CommandLine(program);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const size_t end = line.find('\n');
  if (end == std::string::npos) {
    Stop();
    throw std::runtime_error(program.front() + " did not start: " + line);
  }
  firstLine_ = line.substr(0, end);
}

BackgroundProgram::~BackgroundProgram() {
  Stop();
}

void BackgroundProgram::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

ProcessResult RunShell(const std::string& command) {
  return Run({"/bin/sh", "-c", "exec 2>&1\n" + command});
}

}  // namespace testsupport
