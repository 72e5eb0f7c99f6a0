#include "support/devcontroller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/process.h"

namespace testsupport {

DevController::DevController(const std::string& program, const std::vector<std::string>& args) {
  // The argument vector is built before fork: the test process may run other
  // threads, so the child only execs.
  std::vector<std::string> copies{program};
  copies.insert(copies.end(), args.begin(), args.end());
  copies = CommandLine(std::move(copies));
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
  const std::string prefix = "listening on ";
  const size_t end = line.find('\n');
  if (!line.starts_with(prefix) || end == std::string::npos) {
    Stop();
    throw std::runtime_error("devcontroller did not start: " + line);
  }
  address_ = line.substr(prefix.size(), end - prefix.size());
}

DevController::~DevController() { Stop(); }

void DevController::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int DevController::Port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }

}  // namespace testsupport
