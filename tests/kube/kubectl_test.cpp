// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Checks the fake API server against the real kubectl: if kubectl can open a
// port forward through it, the fake speaks the protocol that kubectl and the
// API server speak, and the connector's tests against it mean something.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "fake_apiserver.h"
#include "test_util.h"
#include "support/requirements.h"

extern char** environ;

namespace kubetest {
namespace {

std::string findKubectl() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string candidate = rest.substr(0, colon) + "/kubectl";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return {};
}

TEST(Kubectl, PortForwardThroughTheFakeServer) {
  const std::string kubectl = findKubectl();
  VELCTL_NEEDS(!kubectl.empty(), "kubectl is not installed");

  EchoServer echo;
  // The forward is under test here, not authentication: the server asks for no token.
  FakeApiServer server(FakeOptions{.forwardTo = {{55055, echo.Port()}}});
  server.AddPod({"ctl-0", "velmora", "Running", {{"app", "velmora"}}});
  TempDir dir;
  const std::string config =
      dir.Write("config", KubeConfigText("    server: " + server.URL() + "\n", "    {}\n"));

  std::vector<std::string> args = {kubectl, "--kubeconfig", config, "--cache-dir", (dir.Path() / "cache").string(),
                                   "-n", "velmora", "port-forward", "pod/ctl-0", ":55055"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // SPDY is the protocol under test; newer kubectl would try WebSockets first.
  std::vector<std::string> envStore = {"KUBECTL_PORT_FORWARD_WEBSOCKETS=false", "HOME=" + dir.Path().string(),
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, kubectl.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  // Read until kubectl reports the local port, for at most 30 seconds.
  std::string output;
  std::smatch m;
  const std::regex forwarding(R"(Forwarding from 127\.0\.0\.1:(\d+) -> 55055)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::regex_search(output, m, forwarding) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[1024];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  std::optional<std::string> first, second;
  if (!m.empty()) {
    const auto port = static_cast<uint16_t>(std::stoi(m[1]));
    first = RoundTrip(port, "from kubectl");
    second = RoundTrip(port, std::string(200000, 'k'));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);

  ASSERT_FALSE(m.empty()) << "kubectl said:\n" << output;
  EXPECT_EQ(first, "from kubectl") << output;
  EXPECT_EQ(second, std::string(200000, 'k'));
  ASSERT_EQ(server.ForwardedPods(), std::vector<std::string>{"velmora/ctl-0"});
  auto streams = server.StreamHeaders();
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(streams[0], "error 55055 0");
  EXPECT_EQ(streams[1], "data 55055 0");
}

}  // namespace
}  // namespace kubetest
