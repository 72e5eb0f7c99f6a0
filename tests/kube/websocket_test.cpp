// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velctl's port forward against an API server peer (wsfwd, built by
// ../shared/peers/kube-websocket/build.sh) that takes a port forward as a
// SPDY upgrade, as a WebSocket tunnel carrying SPDY, either or neither, and
// carries it to a local controller. The peer logs one line per port-forward
// request, naming the protocol asked for and whether it took it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include "archive/archive.h"
#include "base/writer.h"
#include "support/devcontroller.h"
#include "support/files.h"
#include "support/process.h"
#include "support/proxies.h"
#include "support/requirements.h"
#include "test_util.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace kubetest {
namespace {

// Where build.sh puts the peer: the peers' cache (ensure.sh's).
std::string wsfwdPath() {
  const char* cache = std::getenv("VELCTL_PEERS_CACHE");
  return std::string(cache != nullptr && *cache != '\0' ? cache : "/var/cache/velctl-peers") + "/bin/wsfwd";
}

// The error line of a command whose forward could not be opened, up to the reason.
const std::string kForwardFailed =
    "velctl encountered an error: command nodes error: unable to connect to Velmora Control API: unable to connect to "
    "kubernetes: unable to forward service port: error upgrading connection: ";

class WebSocketTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    VELCTL_NEEDS(std::filesystem::exists(wsfwdPath()),
                 "no port-forward peer at " + wsfwdPath() + " (built by ../shared/peers/kube-websocket/build.sh)");
    const std::string kubeConfig = dir_.Write("kube/config", "");
    auto setup = velctl({"setup", "--kubernetes", "--cluster=prod", "--kubernetes.kubeconfig=" + kubeConfig,
                         "--kubernetes.namespace=velmora", "--kubernetes.forwardedport=" + std::to_string(FreePort()),
                         "--output=" + (dir_.Path() / "bundle.zip").string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
  }

  // Starts the controller (with `controllerArgs`) and the peer (with
  // `peerFlags`) afresh, with a kube config that names the peer.
  void start(const std::vector<std::string>& peerFlags, const std::vector<std::string>& controllerArgs = {},
             const std::string& clusterExtra = "") {
    peer_.reset();
    controller_.reset();
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--bundle", (dir_.Path() / "bundle.zip").string()};
    args.insert(args.end(), controllerArgs.begin(), controllerArgs.end());
    controller_.emplace(DEVCONTROLLER_PATH, args);

    std::filesystem::remove(log());
    const std::string ca = (dir_.Path() / "peer-ca.pem").string();
    std::vector<std::string> argv = {
        wsfwdPath(), "-namespace",           "velmora",   "-pod", "ctl-0", "-release",    "prod",
        "-target",   controller_->Address(), "-cert-out", ca,     "-log",  log().string()};
    argv.insert(argv.end(), peerFlags.begin(), peerFlags.end());
    peer_.emplace(argv);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(peer_->FirstLine(), m, std::regex("^listening https://(127\\.0\\.0\\.1:\\d+) ")))
        << peer_->FirstLine();
    address_ = m[1];
    dir_.Write("kube/config", KubeConfigText("    server: https://" + address_ + "\n    certificate-authority: " + ca +
                                                 "\n" + clusterExtra,
                                             "    token: tok\n"));
  }

  testsupport::ProcessResult velctl(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {}) {
    return RunVelctl(kVelctl, dir_.Path() / "home", args, env);
  }

  // The port-forward requests the peer logged since it started, each as
  // "PROTOCOL RESULT" ("spdy refused", "websocket accepted").
  std::vector<std::string> forwards() const {
    std::vector<std::string> out;
    std::istringstream lines(testsupport::ReadFile(log()));
    const std::regex request(" portforward velmora/ctl-0 protocol=(\\w+) .* result=(\\w+)$");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, request)) out.push_back(m.str(1) + " " + m.str(2));
    }
    return out;
  }

  std::filesystem::path log() const { return dir_.Path() / "peer.log"; }

  TempDir dir_;
  std::optional<testsupport::DevController> controller_;
  std::optional<testsupport::BackgroundProgram> peer_;
  std::string address_;  // the peer's, 127.0.0.1:PORT
};

// SPDY first, as every API server takes it; the tunnel only where the SPDY
// upgrade is refused.
TEST_F(WebSocketTunnel, SpdyFirstThenTheTunnel) {
  const struct {
    std::vector<std::string> flags;
    std::vector<std::string> forwards;
  } cases[] = {
      {{}, {"spdy accepted"}},
      {{"-no-websocket"}, {"spdy accepted"}},
      {{"-no-spdy"}, {"spdy refused", "websocket accepted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    start(c.flags);
    auto r = velctl({"get", "nodes", "--cluster=prod"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
    EXPECT_EQ(forwards(), c.forwards);
  }
}

// A backup of several MiB goes back and forth through the tunnel intact.
TEST_F(WebSocketTunnel, LargeRestoreAndBackupThroughTheTunnel) {
  start({"-no-spdy"});
  std::string certificate(6 << 20, '\0');
  std::mt19937 random(27);
  std::generate(certificate.begin(), certificate.end(), [&] { return static_cast<char>(random()); });
  base::StringWriter archived;
  auto writer = archive::NewWriter(archived, archive::kTar);
  ASSERT_TRUE(writer.has_value());
  ASSERT_FALSE((*writer)->AddFile("tls/default/default-cert", certificate));
  ASSERT_FALSE((*writer)->Close());
  const std::string in = dir_.Write("in.tar", archived.Text());
  const std::string out = (dir_.Path() / "out.tar").string();

  auto restored = velctl({"restore", "--cluster=prod", "--force", "--backup=" + in});
  ASSERT_EQ(restored.status, 0) << restored.err;
  auto backup = velctl({"backup", "--cluster=prod", "--output=" + out});
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string backedUp = testsupport::ReadFile(out);
  auto reader = archive::NewReader(backedUp, archive::kTar);
  ASSERT_TRUE(reader.has_value());
  auto entry = (*reader)->ReadFile("tls/default/default-cert");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(*entry == certificate) << "the certificate came back changed (" << entry->size() << " bytes)";
  EXPECT_EQ(forwards(),
            (std::vector<std::string>{"spdy refused", "websocket accepted", "spdy refused", "websocket accepted"}));
}

// When both are refused, the SPDY answer is the reason, on one line.
TEST_F(WebSocketTunnel, BothRefused) {
  start({"-no-spdy", "-no-websocket"});
  const auto begin = std::chrono::steady_clock::now();
  auto r = velctl({"get", "nodes", "--cluster=prod"});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kForwardFailed +
                       "SPDY upgrade not supported on this path (-no-spdy): use the WebSocket tunneling protocol\n");
  EXPECT_EQ(forwards(), (std::vector<std::string>{"spdy refused", "websocket refused"}));
}

// The tunnel is opened through the kube config's proxy, as the SPDY upgrade
// is: the refused upgrade and the tunnel make a connection each through it.
TEST_F(WebSocketTunnel, ThroughTheKubeConfigsProxy) {
  using Kind = testsupport::ProxyServer::Kind;
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpConnect), "tinyproxy is not installed");
  testsupport::ProxyServer proxy(Kind::httpConnect, "ops", "hunter2");
  start({"-no-spdy"}, {}, "    proxy-url: " + proxy.URL() + "\n");
  auto r = velctl({"get", "nodes", "--cluster=prod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(forwards(), (std::vector<std::string>{"spdy refused", "websocket accepted"}));
  const std::string log = proxy.Log();
  const std::string request = "CONNECT " + address_ + " ";
  size_t connections = 0;
  for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) ++connections;
  EXPECT_EQ(connections, 2u) << log;
}

// The forward's pings go through the tunnel (every 300 ms here, 150 ms to
// answer: the limits divided by 100): a call that waits several intervals for
// the controller goes through a peer that answers them, and a peer that
// freezes in the middle of a call ends the command with one error line,
// before the RPC channel's own keepalive (3.3 s here) would notice.
TEST_F(WebSocketTunnel, PingsKeepAnIdleTunnelAndFindAFrozenOne) {
  const std::filesystem::path arrival = dir_.Path() / "arrived";
  start({"-no-spdy"}, {"--delay-ms", "1000", "--arrival-file", arrival.string()});
  const std::map<std::string, std::string> scaled = {{"VELCTL_INTERNAL_TIME_DIVISOR", "100"}};
  auto alive = velctl({"get", "nodes", "--cluster=prod"}, scaled);
  EXPECT_EQ(alive.status, 0) << alive.err;

  std::filesystem::remove(arrival);
  auto frozen = std::async(std::launch::async, [&] { return velctl({"get", "nodes", "--cluster=prod"}, scaled); });
  while (!std::filesystem::exists(arrival)) {
    ASSERT_NE(frozen.wait_for(std::chrono::milliseconds(5)), std::future_status::ready) << frozen.get().err;
  }
  ASSERT_EQ(::kill(peer_->Pid(), SIGSTOP), 0);
  const auto begin = std::chrono::steady_clock::now();
  // Ending the forward may take the forwarder's two-second grace on top.
  ASSERT_EQ(frozen.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the frozen peer went unnoticed";
  auto r = frozen.get();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4000));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("keepalive"), std::string::npos) << r.err;
  EXPECT_TRUE(
      r.err.starts_with("velctl encountered an error: command nodes error: unable to get nodes: rpc error: "
                        "code = Unavailable desc = "))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(forwards(),
            (std::vector<std::string>{"spdy refused", "websocket accepted", "spdy refused", "websocket accepted"}));
}

}  // namespace
}  // namespace kubetest
