// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "apiserver_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kubetest {

ApiServerPeer::ApiServerPeer(const std::string& driver, const std::string& peersDir,
                             const std::vector<std::string>& apiServerFlags) {
  ::signal(SIGPIPE, SIG_IGN);  // a driver that died is an answer, not the test's end
  // Everything is made before fork: the test may run other threads.
  std::vector<std::string> copies = {"python3", driver, peersDir};
  copies.insert(copies.end(), apiServerFlags.begin(), apiServerFlags.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0) return;
  // The first start may rebuild the fake kubelet; the control plane itself
  // starts in 5-10 s.
  const std::string line = readLine(300);
  hello_ = nlohmann::json::parse(line, nullptr, false);
  if (!hello_.is_object()) hello_ = {{"error", "the driver said: " + line}};
}

ApiServerPeer::~ApiServerPeer() {
  if (in_ >= 0) ::close(in_);  // the driver stops the control plane at the end of its input
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ApiServerPeer::Why() const {
  if (hello_.contains("missing")) return hello_["missing"].get<std::string>();
  if (hello_.contains("error")) return hello_["error"].get<std::string>();
  return {};
}

std::string ApiServerPeer::readLine(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{out_, POLLIN, 0};
    // Short waits let the loop recheck its deadline.
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) return "(no answer)";
  std::string line = pending_.substr(0, end);
  // Bytes after the newline stay for the next call.
  pending_.erase(0, end + 1);
  return line;
}

nlohmann::json ApiServerPeer::Call(const nlohmann::json& request) {
  if (!Ready()) return {{"error", "the control plane is not running"}};
  // dump() escapes newlines inside strings, so a request stays on one line.
  const std::string line = request.dump() + "\n";
  if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"error", "the driver is gone"}};
  }
  const std::string answer = readLine(60);
  nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (!doc.is_object()) return {{"error", "the driver said: " + answer}};
  return doc;
}

}  // namespace kubetest
