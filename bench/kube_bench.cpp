// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `velctl get nodes` on a Kubernetes cluster, through the port forward, beside
// the API server's own round trips for the same requests, so that what is
// velctl's own shows: a fake API server of the tests (HTTPS, bearer token)
// forwards to the development controller serving the cluster's bundle.
//
//   bench_kube VELCTL DEVCONTROLLER ROUNDS
//
// Each round runs velctl once, then makes the API server's requests of that
// run with a bare client: the pod listing and the port-forward upgrade, both
// on one new TLS connection as velctl makes them (the upgrade goes on the
// listing's connection, which the fake server keeps alive). The first tenth
// of the rounds warms up and is not counted. Prints one line: the medians of
// velctl's time, of the round trips and of velctl's processor time, in ms.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "../tests/kube/fake_apiserver.h"
#include "../tests/kube/test_util.h"
#include "base/base64.h"
#include "support/devcontroller.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// Runs a program with VELMORA_HOME set, output discarded; false when it fails.
// Adds the program's processor time (user and system) to `cpuMs`.
bool run(const std::vector<std::string>& args, const std::string& home, double* cpuMs = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = {"VELMORA_HOME=" + home, "KUBECONFIG="};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("VELMORA_HOME=") && !v.starts_with("KUBECONFIG=")) env.emplace_back(v);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  if (std::getenv("BENCH_KUBE_DEBUG") == nullptr) posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = 0;
  rusage usage{};
  const bool ok = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data()) == 0 &&
                  wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  auto msOf = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  if (cpuMs != nullptr) *cpuMs += msOf(usage.ru_utime) + msOf(usage.ru_stime);
  posix_spawn_file_actions_destroy(&quiet);
  return ok;
}

// The pod listing and the upgrade, one after the other on one new TLS
// connection, as a client without any state makes them; returns the statuses
// of the two answers.
std::pair<unsigned, unsigned> listAndUpgrade(uint16_t port, const std::string& listing, const std::string& forward) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
  stream.next_layer().connect({asio::ip::address_v4::loopback(), port});
  stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
  stream.handshake(asio::ssl::stream_base::client);
  auto request = [&](http::verb verb, const std::string& target, bool upgrade) {
    http::request<http::empty_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer tok");
    if (upgrade) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "SPDY/3.1");
      req.set("X-Stream-Protocol-Version", "portforward.k8s.io");
      req.content_length(0);
    }
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read(stream, buffer, parser);
    return parser.get().result_int();
  };
  const unsigned listed = request(http::verb::get, listing, false);
  return {listed, request(http::verb::post, forward, true)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 0;
  if (rounds < 10) {
    std::fprintf(stderr, "usage: %s VELCTL DEVCONTROLLER ROUNDS(>=10)\n", argv[0]);
    return 2;
  }
  const std::string velctl = argv[1];
  const kubetest::TestPki& pki = kubetest::Pki();
  if (pki.caPem.empty()) {
    std::fprintf(stderr, "bench_kube needs the openssl tool\n");
    return 1;
  }
  kubetest::TempDir dir;
  const std::string home = (dir.Path() / "home").string();
  const std::string kubeConfig = dir.Write("kube/config", "");
  const uint16_t localPort = freePort();
  if (!run({velctl, "setup", "--kubernetes", "--cluster=bench", "--kubernetes.kubeconfig=" + kubeConfig,
            "--kubernetes.namespace=velmora", "--kubernetes.forwardedport=" + std::to_string(localPort),
            "--output=" + (dir.Path() / "bundle.zip").string()},
           home)) {
    std::fprintf(stderr, "velctl setup failed\n");
    return 1;
  }
  testsupport::DevController controller(
      argv[2], {"--listen", "127.0.0.1:0", "--bundle", (dir.Path() / "bundle.zip").string(), "--nodes", "10"});
  constexpr uint16_t kControllerPort = 55055;
  kubetest::FakeApiServer server({.token = "tok",
                                  .certPem = pki.serverCertPem,
                                  .keyPem = pki.serverKeyPem,
                                  .forwardTo = {{kControllerPort, static_cast<uint16_t>(controller.Port())}}});
  server.AddPod({"ctl-0", "velmora", "Running", {{"app", "velmora"}, {"release", "bench"}, {"component", "controllers"}}});
  dir.Write("kube/config", kubetest::KubeConfigText("    server: " + server.URL() +
                                                        "\n    certificate-authority-data: " +
                                                        base::Base64Encode(pki.caPem) + "\n",
                                                    "    token: tok\n"));

  const std::vector<std::string> getNodes = {velctl, "get", "nodes", "--cluster=bench"};
  if (!run(getNodes, home) || server.ListTargets().empty()) {
    std::fprintf(stderr, "velctl get nodes through the forward failed\n");
    return 1;
  }
  // The requests velctl made, as the server saw them.
  const std::string listing = server.ListTargets().front();
  const std::string forward = "/api/v1/namespaces/velmora/pods/ctl-0/portforward";

  std::vector<double> velctlMs;
  std::vector<double> velctlCpuMs;
  std::vector<double> apiMs;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    double cpu = 0;
    if (!run(getNodes, home, &cpu)) {
      std::fprintf(stderr, "velctl get nodes through the forward failed\n");
      return 1;
    }
    const double v = ms(Clock::now() - start);
    start = Clock::now();
    const auto [listed, upgraded] = listAndUpgrade(server.Port(), listing, forward);
    const double a = ms(Clock::now() - start);
    if (listed != 200 || upgraded != 101) {
      std::fprintf(stderr, "the API server answered %u and %u\n", listed, upgraded);
      return 1;
    }
    if (round >= rounds / 10) {
      velctlMs.push_back(v);
      velctlCpuMs.push_back(cpu);
      apiMs.push_back(a);
    }
  }
  std::printf("%.2f %.2f %.2f\n", median(velctlMs), median(apiMs), median(velctlCpuMs));
  return 0;
}
