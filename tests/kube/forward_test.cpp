// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The port forward as velctl uses it: a cluster file with a `kubernetes`
// section (written by `velctl setup`), the fake API server forwarding to a
// local controller that serves mutual TLS with the setup bundle, and velctl
// or the API client on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio.hpp>

#include "api/client.h"
#include "base/base64.h"
#include "fake_apiserver.h"
#include "support/devcontroller.h"
#include "support/files.h"
#include "support/private_root.h"
#include "support/process.h"
#include "support/proxies.h"
#include "support/requirements.h"
#include "test_util.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace kubetest {
namespace {

constexpr uint16_t kApiPort = 55055;

FakePod controllerPod(const std::string& name) {
  return {name, "velmora", "Running", {{"app", "velmora"}, {"release", "prod"}, {"component", "controllers"}}};
}

// velctl setup for a Kubernetes cluster "prod", then a controller serving its
// bundle and a fake API server whose pod "ctl-0" forwards to it.
class Forward : public ::testing::Test {
 protected:
  void SetUp() override { SetUpWith({}, {.token = "tok"}); }

  void SetUpWith(const std::vector<std::string>& controllerArgs, FakeOptions fake) {
    // Setup checks that the kube config exists; its content comes once the server runs.
    const std::string kubeConfig = dir_.Write("kube/config", "");
    auto setup = velctl({"setup", "--kubernetes", "--cluster=prod", "--kubernetes.kubeconfig=" + kubeConfig,
                         "--kubernetes.namespace=velmora",
                         "--kubernetes.forwardedport=" + std::to_string(localPort_),
                         "--output=" + (dir_.Path() / "bundle.zip").string()});
    ASSERT_EQ(setup.status, 0) << setup.err;

    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--bundle", (dir_.Path() / "bundle.zip").string()};
    args.insert(args.end(), controllerArgs.begin(), controllerArgs.end());
    controller_.emplace(DEVCONTROLLER_PATH, args);
    fake.forwardTo = {{kApiPort, static_cast<uint16_t>(controller_->Port())}};
    server_.emplace(std::move(fake));
    server_->AddPod(controllerPod("ctl-0"));
    dir_.Write("kube/config", KubeConfigText("    server: " + server_->URL() + "\n", "    token: tok\n"));
  }

  testsupport::ProcessResult velctl(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {}) {
    return RunVelctl(kVelctl, home(), args, env);
  }
  std::string home() const { return (dir_.Path() / "home").string(); }

  TempDir dir_;
  uint16_t localPort_ = FreePort();
  std::optional<testsupport::DevController> controller_;
  std::optional<FakeApiServer> server_;
};

// A controller that answers after a second and says when a call arrives.
class SlowController : public Forward {
 protected:
  void SetUp() override {
    SetUpWith({"--delay-ms", "1000", "--arrival-file", arrival().string()}, {.token = "tok"});
  }
  std::filesystem::path arrival() const { return dir_.Path() / "arrived"; }
};

class LostQuorum : public Forward {
 protected:
  void SetUp() override { SetUpWith({"--lost-quorum"}, {.token = "tok"}); }
};

class SpdyRefusingServer : public Forward {
 protected:
  void SetUp() override { SetUpWith({}, {.token = "tok", .refuseSpdy = true}); }
};

class FloodingServer : public Forward {
 protected:
  void SetUp() override { SetUpWith({}, {.token = "tok", .floodPingsAfter = 1 << 20}); }
};

// In the middle of a restore, the API server stops reading and floods PINGs:
// the replies velctl owes it stay queued up to a bound, then the forward ends
// and the command fails with one error line, in bounded memory.
TEST_F(FloodingServer, PingFloodEndsTheForward) {
  std::string archive(8 << 20, 'x');
  dir_.Write("big.tar", archive);
  auto start = std::chrono::steady_clock::now();
  auto r =
      testsupport::RunMeasured({kVelctl, "restore", "--cluster=prod", "--backup=" + (dir_.Path() / "big.tar").string()},
                               {{"VELMORA_HOME", home()}, {"KUBECONFIG", ""}});
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ measured ] PING flood: peak RSS %ld MiB, %.1f s: %s", r.peakKiB >> 10, seconds, r.err.c_str());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("velctl encountered an error: command restore error: unable to restore backup: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_GT(r.peakKiB, 0);
  if (testsupport::MemoryBoundsHold()) {
    EXPECT_LT(r.peakKiB, 256 << 10);
  }
}

class DataFloodingServer : public Forward {
 protected:
  void SetUp() override { SetUpWith({}, {.token = "tok", .floodDataBeforeReply = size_t{512} << 20}); }
};

// The API server answers one stream of each pair and floods it with data that
// nobody can take while the other answer is missing: velctl holds a bounded
// amount, gives the pair up when the answer does not come, and the command
// fails with one error line.
TEST_F(DataFloodingServer, DataFloodEndsTheConnection) {
  auto start = std::chrono::steady_clock::now();
  auto r =
      testsupport::RunMeasured({kVelctl, "get", "nodes", "--cluster=prod"},
                               {{"VELMORA_HOME", home()}, {"KUBECONFIG", ""}, {"VELCTL_INTERNAL_TIME_DIVISOR", "10"}});
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ measured ] data flood: peak RSS %ld MiB, %.1f s: %s", r.peakKiB >> 10, seconds, r.err.c_str());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("velctl encountered an error: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_GT(r.peakKiB, 0);
  if (testsupport::MemoryBoundsHold()) {
    EXPECT_LT(r.peakKiB, 64 << 10);  // the flood reaches hundreds of MiB a second
  }
}

// A pod listing of tens of MiB is read as a stream: velctl's peak memory
// stays within a small multiple of the body, and the first pod is used.
TEST_F(Forward, LargePodListingInBoundedMemory) {
  std::string body = R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"1"},"items":[)";
  const std::string labels = R"("labels":{"app":"velmora","release":"prod","component":"controllers"})";
  for (int i = 0; body.size() < (size_t{32} << 20); ++i) {
    if (i > 0) body += ',';
    body += R"({"metadata":{"name":")" + (i == 0 ? std::string("ctl-0") : "ctl-x" + std::to_string(i)) +
            R"(","namespace":"velmora",)" + labels +
            R"(},"spec":{"containers":[{"name":"controller","image":"velmora","ports":[{"containerPort":55055}]}]},)"
            R"("status":{"phase":"Running","podIP":"10.0.0.1","conditions":[{"type":"Ready","status":"True"}]}})";
  }
  body += "]}";
  const size_t size = body.size();
  server_->FailListing(200, std::move(body));
  auto r = testsupport::RunMeasured({kVelctl, "get", "nodes", "--cluster=prod"},
                                    {{"VELMORA_HOME", home()}, {"KUBECONFIG", ""}});
  std::printf("[ measured ] pod listing of %zu MiB: peak RSS %ld MiB\n", size >> 20, r.peakKiB >> 10);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
  EXPECT_EQ(server_->ForwardedPods(), std::vector<std::string>{"velmora/ctl-0"});
  EXPECT_GT(r.peakKiB, 0);
  if (testsupport::MemoryBoundsHold()) {
    EXPECT_LT(r.peakKiB, static_cast<long>(4 * size / 1024 + (64 << 10)));
  }
}

// An error answer of many MiB: only its start is read, and the message at
// its head is told on one line, in bounded memory.
TEST_F(Forward, LargeErrorAnswerInBoundedMemory) {
  std::string body = R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"pods is forbidden",)"
                     R"("details":{"causes":[)";
  while (body.size() < (size_t{8} << 20)) body += "{},";
  body += "{}]}}";
  const size_t size = body.size();
  server_->FailListing(403, std::move(body));
  auto r = testsupport::RunMeasured({kVelctl, "get", "nodes", "--cluster=prod"},
                                    {{"VELMORA_HOME", home()}, {"KUBECONFIG", ""}});
  std::printf("[ measured ] error answer of %zu MiB: peak RSS %ld MiB\n", size >> 20, r.peakKiB >> 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("unable to forward service port: pods is forbidden\n")) << r.err.substr(0, 1000);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_GT(r.peakKiB, 0);
  if (testsupport::MemoryBoundsHold()) {
    EXPECT_LT(r.peakKiB, 64 << 10);
  }
}

TEST_F(LostQuorum, RecoverThroughTheForward) {
  auto recover = velctl({"recover", "--cluster=prod"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  EXPECT_EQ(recover.out, "");
  EXPECT_EQ(recover.err, "");

  // The controller recovered: of its three nodes the reachable one is left.
  auto nodes = velctl({"get", "nodes", "--cluster=prod"});
  ASSERT_EQ(nodes.status, 0) << nodes.err;
  EXPECT_NE(nodes.out.find(" controller-0 "), std::string::npos) << nodes.out;
  EXPECT_EQ(nodes.out.find("controller-1"), std::string::npos) << nodes.out;

  EXPECT_EQ(server_->ForwardedPods(), (std::vector<std::string>{"velmora/ctl-0", "velmora/ctl-0"}));
  for (const auto& auth : server_->Authorizations()) EXPECT_EQ(auth, "Bearer tok");
  EXPECT_TRUE(Refused(localPort_));
}

// A cluster file whose forwarded port is 0 leaves the port to the forward's
// listener; velctl dials the one it got.
TEST_F(Forward, PortZeroDialsThePortTheForwardListensOn) {
  const std::string file = home() + "/prod.yaml";
  const std::string original = testsupport::ReadFile(file);
  ASSERT_NE(original.find("forwarded_port: " + std::to_string(localPort_) + "\n"), std::string::npos) << original;
  dir_.Write("home/prod.yaml", std::regex_replace(original, std::regex("forwarded_port: .*"), "forwarded_port: 0"),
             0600);
  auto r = velctl({"get", "nodes", "--cluster=prod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
  EXPECT_EQ(server_->ForwardedPods(), std::vector<std::string>{"velmora/ctl-0"});
}

// What velctl says when the forward cannot be opened: the whole chain of
// steps down to the cause.
TEST_F(Forward, FailuresNameTheirCause) {
  const std::string file = home() + "/prod.yaml";
  const std::string original = testsupport::ReadFile(file);
  const std::string prefix =
      "velctl encountered an error: command recover error: unable to connect to Velmora Control API: unable to "
      "connect to kubernetes: ";
  const std::string missing = (dir_.Path() / "kube/missing").string();
  const std::string down = dir_.Write("kube/down", KubeConfigText("    server: http://127.0.0.1:1\n", "    {}\n"));
  struct Case {
    const char* name;
    std::string from, to;  // replaced in the cluster file
    std::string want;      // start of the error line after the prefix
  } cases[] = {
      {"missing kube config", "config_path: .*", "config_path: " + missing,
       "unable to build kubernetes configuration from config path: open " + missing + ": no such file or directory"},
      {"unreachable API server", "config_path: .*", "config_path: " + down,
       "unable to forward service port: Get \"http://127.0.0.1:1/api/v1/namespaces/velmora/pods?"},
      {"namespace without pods", "namespace: velmora", "namespace: empty",
       "unable to forward service port: no controller pod found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("home/prod.yaml", std::regex_replace(original, std::regex(c.from), c.to), 0600);
    auto r = velctl({"recover", "--cluster=prod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(prefix + c.want)) << r.err;
  }
}

// Proxy variables, in either case, leave loopback alone: the API server on a
// loopback address and velctl's own dial to its forward go direct. (The RPC
// library's own rules once sent the dial to the forward to a lower-case
// proxy.)
TEST_F(Forward, ProxyVariablesLeaveLoopbackAlone) {
  const std::string dead = "http://127.0.0.1:1";
  auto r = velctl({"get", "nodes", "--cluster=prod"}, {{"https_proxy", dead},
                                                      {"http_proxy", dead},
                                                      {"grpc_proxy", dead},
                                                      {"HTTPS_PROXY", dead},
                                                      {"HTTP_PROXY", dead}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
}

// The kube config's proxy-url carries the pod listing and the upgrade, with
// the proxy's credentials, even to an API server on a loopback address
// (only the environment's proxies leave loopback alone). An https proxy in
// front of an http server is verified with the system's authorities, the
// kube config naming none. A dead proxy, or one whose certificate nobody
// trusts, is one line naming it, its password left out.
TEST_F(Forward, ThroughTheKubeConfigsProxy) {
  using Kind = testsupport::ProxyServer::Kind;
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpConnect) &&
                   testsupport::ProxyServer::Available(Kind::socks5) &&
                   testsupport::ProxyServer::Available(Kind::httpsConnect),
               "tinyproxy, microsocks and socat are not installed");
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  const testsupport::ProxyServer::Identity identity{pki.serverCertPem, pki.serverKeyPem};
  const std::map<std::string, std::string> systemTrustsPki = {{"SSL_CERT_FILE", dir_.Write("pki-ca.pem", pki.caPem)}};
  const std::string apiPort = server_->URL().substr(server_->URL().rfind(':') + 1);
  auto useProxy = [&](const std::string& url) {
    dir_.Write("kube/config", KubeConfigText("    server: " + server_->URL() + "\n    proxy-url: " + url + "\n",
                                             "    token: tok\n"));
  };
  for (Kind kind : {Kind::httpConnect, Kind::socks5, Kind::httpsConnect}) {
    testsupport::ProxyServer proxy(kind, "ops", "hunter2", {}, identity);
    useProxy(proxy.URL());
    auto r = velctl({"get", "nodes", "--cluster=prod"}, systemTrustsPki);
    EXPECT_EQ(r.status, 0) << proxy.URL() << ": " << r.err;
    EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
    EXPECT_NE(proxy.Log().find(apiPort), std::string::npos) << proxy.Log();
  }
  useProxy("http://ops:hunter2@127.0.0.1:1");
  auto dead = velctl({"get", "nodes", "--cluster=prod"});
  EXPECT_EQ(dead.status, 1);
  EXPECT_NE(dead.err.find("proxy http://ops:xxxxx@127.0.0.1:1: Connection refused"), std::string::npos) << dead.err;
  EXPECT_EQ(dead.err.find("hunter2"), std::string::npos) << dead.err;

  testsupport::ProxyServer https(Kind::httpsConnect, "ops", "hunter2", {}, identity);
  useProxy(https.URL());
  const std::map<std::string, std::string> systemTrustsOther = {
      {"SSL_CERT_FILE", dir_.Write("other-ca.pem", OtherAuthority())}};
  auto untrusted = velctl({"get", "nodes", "--cluster=prod"}, systemTrustsOther);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.err.find("proxy https://ops:xxxxx@127.0.0.1:" + std::to_string(https.Port()) +
                               ": TLS handshake with the proxy failed: certificate verify failed: unable to get "
                               "local issuer certificate\n"),
            std::string::npos)
      << untrusted.err;
  EXPECT_EQ(std::count(untrusted.err.begin(), untrusted.err.end(), '\n'), 1) << untrusted.err;
  EXPECT_EQ(untrusted.err.find("hunter2"), std::string::npos) << untrusted.err;
}

// An https API server through an https proxy, both verified with the kube
// config's authority: the forward runs in a TLS session inside the proxy's,
// and carries a large call each way.
TEST_F(Forward, HttpsServerThroughAnHttpsProxy) {
  using Kind = testsupport::ProxyServer::Kind;
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpsConnect), "tinyproxy and socat are not installed");
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  FakeApiServer secure(FakeOptions{.token = "tok",
                                   .certPem = pki.serverCertPem,
                                   .keyPem = pki.serverKeyPem,
                                   .forwardTo = {{kApiPort, static_cast<uint16_t>(controller_->Port())}}});
  secure.AddPod(controllerPod("ctl-0"));
  testsupport::ProxyServer proxy(Kind::httpsConnect, "ops", "hunter2", {}, {pki.serverCertPem, pki.serverKeyPem});
  dir_.Write("kube/config", KubeConfigText("    server: " + secure.URL() + "\n    certificate-authority-data: " +
                                               base::Base64Encode(pki.caPem) + "\n    proxy-url: " + proxy.URL() + "\n",
                                           "    token: tok\n"));

  ::setenv("VELMORA_HOME", home().c_str(), 1);
  auto client = api::Connect("prod", "");
  ::unsetenv("VELMORA_HOME");
  ASSERT_TRUE(client) << client.error().Message() << "\n" << proxy.Log();
  std::string padding(size_t{16} << 20, '\0');
  for (size_t i = 0; i < padding.size(); ++i)
    padding[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 65536) % 36];
  const std::string json = R"({"padding":")" + padding + "\"}";
  ASSERT_FALSE(client->Apply(json));
  auto response = client->GetStaticConfiguration();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_TRUE(response->config() == json);
  EXPECT_FALSE(client->Close());

  EXPECT_EQ(secure.ForwardedPods(), std::vector<std::string>{"velmora/ctl-0"});
  EXPECT_NE(proxy.Log().find(std::to_string(secure.Port())), std::string::npos) << proxy.Log();
}

// More than 64 MiB each way through one forward, then the forward stops with
// the client.
TEST_F(Forward, LargeMessagesThenClose) {
  ::setenv("VELMORA_HOME", home().c_str(), 1);
  auto client = api::Connect("prod", "");
  ::unsetenv("VELMORA_HOME");
  ASSERT_TRUE(client) << client.error().Message();

  std::string padding((size_t{64} << 20) + 4099, '\0');
  for (size_t i = 0; i < padding.size(); ++i) padding[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 65536) % 36];
  const std::string json = R"({"padding":")" + padding + "\"}";
  ASSERT_FALSE(client->Apply(json));
  auto response = client->GetStaticConfiguration();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->config().size(), json.size());
  EXPECT_TRUE(response->config() == json);

  EXPECT_FALSE(Refused(localPort_));
  EXPECT_FALSE(client->Close());
  EXPECT_TRUE(Refused(localPort_));
}

// Inside a pod: no kube config path, the API server from the service
// variables, the token and authority from the service account files.
TEST_F(Forward, InClusterServiceAccount) {
  const auto why = testsupport::PrivateRootUnavailable();
  VELCTL_NEEDS(!why, *why);
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  FakeApiServer inCluster(FakeOptions{.token = "sa-token", .certPem = pki.serverCertPem, .keyPem = pki.serverKeyPem,
                                      .forwardTo = {{kApiPort, static_cast<uint16_t>(controller_->Port())}}});
  inCluster.AddPod(controllerPod("ctl-0"));

  // The file setup wrote, with the kube config path emptied.
  const std::string file = home() + "/prod.yaml";
  std::string text = testsupport::ReadFile(file);
  text = std::regex_replace(text, std::regex("config_path: .*"), "config_path: \"\"");
  dir_.Write("home/prod.yaml", text, 0600);

  const std::string accounts = "/var/run/secrets/kubernetes.io/serviceaccount/";
  auto r = testsupport::RunInPrivateRoot(
      {{accounts + "token", "sa-token\n"}, {accounts + "ca.crt", pki.caPem}, {accounts + "namespace", "other\n"}},
      R"("$1" recover --cluster=prod 2>&1; echo "exit $?")", {kVelctl},
      {{"VELMORA_HOME", home()},
       {"KUBERNETES_SERVICE_HOST", "127.0.0.1"},
       {"KUBERNETES_SERVICE_PORT", std::to_string(inCluster.Port())}});
  EXPECT_EQ(r.out, "exit 0\n") << r.err;
  EXPECT_EQ(inCluster.ForwardedPods(), std::vector<std::string>{"velmora/ctl-0"});
  EXPECT_FALSE(inCluster.Authorizations().empty());
  for (const auto& auth : inCluster.Authorizations()) EXPECT_EQ(auth, "Bearer sa-token");
}

// Where the SPDY upgrade is refused, the WebSocket tunnel is asked for on the
// same path with the same credentials and impersonation. A server that never
// answers it ends the command with one line within the response-header
// limit (600 ms here), naming both.
TEST_F(SpdyRefusingServer, SilentTunnelEndsWithinTheLimit) {
  dir_.Write("kube/config", KubeConfigText("    server: " + server_->URL() + "\n",
                                           "    token: tok\n    as: ops\n    as-groups: [admins]\n"));
  const auto begin = std::chrono::steady_clock::now();
  auto r = velctl({"get", "nodes", "--cluster=prod"}, {{"VELCTL_INTERNAL_TIME_DIVISOR", "100"}});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "velctl encountered an error: command nodes error: unable to connect to Velmora Control API: unable to "
            "connect to kubernetes: unable to forward service port: error upgrading connection: SPDY is not passed to "
            "this server, and through a WebSocket tunnel: timed out after 600ms waiting for the response headers\n");

  std::vector<SeenRequest> upgrades;
  for (auto& seen : server_->Requests()) {
    if (seen.target.ends_with("/portforward")) upgrades.push_back(seen);
  }
  ASSERT_EQ(upgrades.size(), 2u);
  const auto& [spdy, tunnel] = std::tie(upgrades[0], upgrades[1]);
  EXPECT_EQ(spdy.method, "POST");
  EXPECT_EQ(tunnel.method, "GET");
  EXPECT_EQ(tunnel.target, spdy.target);
  for (const char* name : {"Authorization", "Impersonate-User", "Impersonate-Group", "User-Agent"}) {
    EXPECT_EQ(tunnel.Values(name), spdy.Values(name)) << name;
    EXPECT_EQ(tunnel.Values(name).size(), 1u) << name;
  }
  EXPECT_EQ(tunnel.Values("Upgrade"), std::vector<std::string>{"websocket"});
  EXPECT_EQ(tunnel.Values("Sec-WebSocket-Protocol"), std::vector<std::string>{"SPDY/3.1+portforward.k8s.io"});
  EXPECT_EQ(tunnel.Values("Sec-WebSocket-Version"), std::vector<std::string>{"13"});
}

// The forward checks its connection to the API server with pings (every
// 300 ms here, 150 ms to answer: the limits divided by 100). A call that
// takes several intervals goes through a server that answers them; a server
// that goes away or freezes in the middle of a call ends the command with one
// error line, the frozen one before the RPC channel's own keepalive (3.3 s
// here) would notice.
TEST_F(SlowController, PingsFindAFrozenApiServer) {
  const std::map<std::string, std::string> scaled = {{"VELCTL_INTERNAL_TIME_DIVISOR", "100"}};
  auto start = std::chrono::steady_clock::now();
  auto alive = velctl({"get", "nodes", "--cluster=prod"}, scaled);
  EXPECT_EQ(alive.status, 0) << alive.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

  // A server that goes away (its process killed) closes the connection:
  // the forward ends at once.
  std::filesystem::remove(arrival());
  auto dropped = std::async(std::launch::async, [&] { return velctl({"get", "nodes", "--cluster=prod"}, scaled); });
  while (!std::filesystem::exists(arrival())) {
    ASSERT_NE(dropped.wait_for(std::chrono::milliseconds(5)), std::future_status::ready) << dropped.get().err;
  }
  FakeOptions options{.token = "tok", .forwardTo = {{kApiPort, static_cast<uint16_t>(controller_->Port())}}};
  server_.reset();
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the dropped server went unnoticed";
  auto gone = dropped.get();
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;

  server_.emplace(options);
  server_->AddPod(controllerPod("ctl-0"));
  dir_.Write("kube/config", KubeConfigText("    server: " + server_->URL() + "\n", "    token: tok\n"));
  std::filesystem::remove(arrival());
  auto frozen = std::async(std::launch::async, [&] { return velctl({"get", "nodes", "--cluster=prod"}, scaled); });
  while (!std::filesystem::exists(arrival())) {
    ASSERT_NE(frozen.wait_for(std::chrono::milliseconds(5)), std::future_status::ready) << frozen.get().err;
  }
  server_->Freeze();
  start = std::chrono::steady_clock::now();
  // Ending the forward may take the forwarder's two-second grace on top.
  ASSERT_EQ(frozen.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the frozen server went unnoticed";
  auto r = frozen.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_EQ(r.status, 1);
  // Found by the forward's ping, not by the channel's keepalive.
  EXPECT_EQ(r.err.find("keepalive"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("velctl encountered an error: command nodes error: unable to get nodes: rpc error: "
                                "code = Unavailable desc = ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace kubetest
