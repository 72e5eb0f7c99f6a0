#include "support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace testsupport {
namespace {

#if defined(__aarch64__)
constexpr Elf64_Half kTargetMachine = EM_AARCH64;
#elif defined(__x86_64__)
constexpr Elf64_Half kTargetMachine = EM_X86_64;
#else
constexpr Elf64_Half kTargetMachine = EM_NONE;
#endif

// Whether `path` is an executable 64-bit ELF file for the machine this test
// was built for. Only regular files are opened (a path to a FIFO would block).
bool BuiltForTarget(const std::string& path) {
  struct stat st{};
  if (path.find('/') == std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & S_IXUSR) == 0) {
    return false;
  }
  Elf64_Ehdr header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_machine == kTargetMachine;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A shell script of the host that runs `program` through the emulator with
// its arguments, written once into the build tree (the same bytes by every
// test, renamed into place). It stands where the program would on any command
// line: first, after `sh -c 'exec "$@"'`, env, timeout or strace, or as a
// script's argument in a private root.
std::string EmulatedProgram(const std::string& program, const std::string& emulator) {
  std::string name = program;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string dir = VELCTL_TEST_WRAPPER_DIR;
  const std::string path = dir + "/" + name;
  if (::access(path.c_str(), X_OK) == 0) return path;
  std::string script = "#!/bin/sh\n# Written by testsupport::CommandLine: runs a program of the cross-build.\nexec";
  for (size_t start = 0; start <= emulator.size();) {
    size_t end = emulator.find(';', start);  // CMake's list separator
    if (end == std::string::npos) end = emulator.size();
    if (end > start) script += " " + ShellQuoted(emulator.substr(start, end - start));
    start = end + 1;
  }
  script += " " + ShellQuoted(program) + " \"$@\"\n";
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

std::vector<std::string> CommandLine(std::vector<std::string> argv) {
  const std::string emulator = VELCTL_TEST_EMULATOR;
  if (emulator.empty()) return argv;
  for (std::string& word : argv) {
    if (BuiltForTarget(word)) word = EmulatedProgram(word, emulator);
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

ProcessResult RunShell(const std::string& command) { return Run({"/bin/sh", "-c", "exec 2>&1\n" + command}); }

}  // namespace testsupport
