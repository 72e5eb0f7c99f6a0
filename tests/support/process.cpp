#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

ProcessResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& input, Stdout stdoutKind) {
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
