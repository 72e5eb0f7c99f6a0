// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/terminal.h"

extern char** environ;

namespace base {
namespace {

// The children not reaped yet. A child is started and reaped under the lock,
// so the interrupt path sees each one either listed or reaped, and never
// signals a process ID that the system may have handed out again. Never
// freed: the interrupt thread may use it while the process exits.
struct ChildRegistry {
  std::mutex mu;
  std::vector<pid_t> pids;
};

ChildRegistry& childRegistry() {
  static ChildRegistry* const r = new ChildRegistry;
  return *r;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How many bytes the UTF-8 sequence led by `lead` takes; 1 for a byte that
// leads none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// `text` without a UTF-8 sequence that a cut left incomplete at its end.
std::string_view withoutCutRune(std::string_view text) {
  size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return text;
  --lead;
  if (sequenceLength(static_cast<unsigned char>(text[lead])) > text.size() - lead) return text.substr(0, lead);
  return text;
}

std::string_view withoutCarriageReturn(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string ExitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return "ended abnormally";
}

void LastLine::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      if (!withoutCarriageReturn(current_).empty()) {
        last_ = std::string(withoutCarriageReturn(current_));
        lastCut_ = currentCut_;
      }
      current_.clear();
      currentCut_ = false;
    } else if (current_.size() < kMaxChildErrorLine) {
      current_ += c;
    } else {
      currentCut_ = true;
    }
  }
}

std::string LastLine::Text() const {
  std::string_view line = withoutCarriageReturn(current_);
  bool cut = currentCut_;
  if (line.empty()) {
    line = last_;
    cut = lastCut_;
  }
  if (!cut) return term::EscapeControls(line);
  return term::EscapeControls(withoutCutRune(line)) + "...";
}

BoundedRead ReadUpTo(int fd, size_t limit) {
  BoundedRead result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - result.data.size()) {
        result.more = true;
        return result;
      }
      result.data.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return result;
    }
  }
}

struct ChildProcess::State {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  int output = -1;  // parent's end of the stdout pipe
  int socket = -1;  // parent's end of the stdin/stdout socket pair
  // Standard error, read by a thread of its own so that a child writing much
  // there never blocks on a full pipe while the parent waits for its output.
  int errors = -1;
  int stopErrors[2] = {-1, -1};  // written once the child is reaped
  std::thread errorReader;
  mutable std::mutex lineMu;
  LastLine lastLine;

  void readErrors() {
    char buf[1024];
    pollfd fds[2] = {{errors, POLLIN, 0}, {stopErrors[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Once the child is reaped, what is left in the pipe is taken and the
      // rest not waited for: a program the child started may hold the pipe.
      const bool stopping = fds[1].revents != 0;
      for (;;) {
        const ssize_t n = ::read(errors, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(lineMu);
          lastLine.Feed(std::string_view(buf, static_cast<size_t>(n)));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && errno == EAGAIN) {
          break;
        } else {
          return;  // the end, or a failure that no read would mend
        }
      }
      if (stopping) return;
    }
  }

  void stopReadingErrors() {
    if (!errorReader.joinable()) return;
    const char stop = 0;
    while (::write(stopErrors[1], &stop, 1) < 0 && errno == EINTR) {
    }
    errorReader.join();
  }

  ~State() {
    stopReadingErrors();
    closeFd(output);
    closeFd(socket);
    closeFd(errors);
    closeFd(stopErrors[0]);
    closeFd(stopErrors[1]);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess::~ChildProcess() {
  if (state_ && !state_->reaped) static_cast<void>(Kill());  // its status matters to no one now
}

std::expected<ChildProcess, ChildProcess::Failure> ChildProcess::Start(const ChildSpec& spec) {
  auto state = std::make_unique<State>();
  int childOutput = -1, childSocket = -1, childErrors = -1;
  auto failed = [&](Step step, int err) {
    closeFd(childOutput);
    closeFd(childSocket);
    closeFd(childErrors);
    return std::unexpected(Failure{step, err});
  };
  if (spec.output == ChildOutput::pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failed(Step::pipe, errno);
    state->output = fds[0];
    childOutput = fds[1];
  }
  if (spec.input == ChildInput::socket || spec.output == ChildOutput::socket) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return failed(Step::pipe, errno);
    state->socket = fds[0];
    childSocket = fds[1];
  }
  if (spec.errors == ChildErrors::lastLine) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failed(Step::pipe, errno);
    state->errors = fds[0];
    childErrors = fds[1];
    // The child's end blocks as a program expects its standard error to.
    ::fcntl(childErrors, F_SETFL, ::fcntl(childErrors, F_GETFL) & ~O_NONBLOCK);
    if (::pipe2(state->stopErrors, O_CLOEXEC) != 0) return failed(Step::pipe, errno);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.input == ChildInput::devNull) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else if (spec.input == ChildInput::socket) {
    posix_spawn_file_actions_adddup2(&actions, childSocket, STDIN_FILENO);
  }
  if (spec.output == ChildOutput::pipe) {
    posix_spawn_file_actions_adddup2(&actions, childOutput, STDOUT_FILENO);
  } else if (spec.output == ChildOutput::socket) {
    posix_spawn_file_actions_adddup2(&actions, childSocket, STDOUT_FILENO);
  }
  if (spec.errors == ChildErrors::lastLine) posix_spawn_file_actions_adddup2(&actions, childErrors, STDERR_FILENO);
  // The child gets the signal mask velctl was started with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  const sigset_t interrupts = InterruptSignals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&interrupts, sig) == 1) sigdelset(&mask, sig);
  }
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argStore = spec.argv;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (spec.env) {
    envStore = *spec.env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  int rc = 0;
  {
    ChildRegistry& r = childRegistry();
    std::lock_guard lock(r.mu);
    rc = ::posix_spawnp(&state->pid, argv[0], &actions, &attr, argv.data(), spec.env ? envp.data() : environ);
    if (rc == 0) r.pids.push_back(state->pid);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failed(Step::spawn, rc);
  closeFd(childOutput);
  closeFd(childSocket);
  closeFd(childErrors);
  if (state->errors >= 0) state->errorReader = std::thread([s = state.get()] { s->readErrors(); });
  return ChildProcess(std::move(state));
}

pid_t ChildProcess::Pid() const {
  return state_->pid;
}
int ChildProcess::Output() const {
  return state_->output;
}
int ChildProcess::Socket() const {
  return state_->socket;
}

int ChildProcess::ReleaseSocket() {
  return std::exchange(state_->socket, -1);
}

void ChildProcess::CloseStreams() {
  closeFd(state_->output);
  closeFd(state_->socket);
}

int ChildProcess::Wait() {
  State& s = *state_;
  if (s.reaped) return s.status;
  // Waited for without reaping, so that reaping and leaving the registry
  // happen in one step under its lock.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    ChildRegistry& r = childRegistry();
    std::lock_guard lock(r.mu);
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    s.status = status;
    std::erase(r.pids, s.pid);
  }
  s.reaped = true;
  s.stopReadingErrors();
  return s.status;
}

int ChildProcess::Kill() {
  if (!state_->reaped) {
    ChildRegistry& r = childRegistry();
    std::lock_guard lock(r.mu);
    ::kill(state_->pid, SIGKILL);
  }
  return Wait();
}

int ChildProcess::End(std::chrono::nanoseconds grace) {
  CloseStreams();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!state_->reaped) {
    siginfo_t info{};
    // Looked at without reaping: Wait reaps under the registry's lock.
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid != 0) {
      return Wait();
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Kill();
}

std::string ChildProcess::LastErrorLine() const {
  std::lock_guard lock(state_->lineMu);
  return state_->lastLine.Text();
}

void EndLiveChildrenForExit() {
  ChildRegistry& r = childRegistry();
  r.mu.lock();  // never released: the process is ending
  for (pid_t pid : r.pids) ::kill(pid, SIGKILL);
  for (pid_t pid : r.pids) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace base
