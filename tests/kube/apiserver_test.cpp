// velctl through the Kubernetes forward against a real kube-apiserver: what
// the kube config user asks for (impersonation, an auth provider) as the API
// server and its audit log see it. One control plane serves every case, so
// the cases share one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "apiserver_peer.h"
#include "support/devcontroller.h"
#include "support/files.h"
#include "support/process.h"
#include "support/requirements.h"
#include "test_util.h"

namespace kubetest {
namespace {

using nlohmann::json;

uint16_t freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

class RealApiServer : public ::testing::Test {
 protected:
  testsupport::ProcessResult velctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VELCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, {{"VELMORA_HOME", (dir_.Path() / "home").string()}, {"KUBECONFIG", ""}});
  }

  // The kube config velctl reads: the real server, the admin's token and `userExtra`.
  void useUser(ApiServerPeer& peer, const std::string& userExtra) {
    dir_.Write("kube/config",
               KubeConfigText("    server: " + peer.Server() + "\n    certificate-authority: " + peer.CaFile() + "\n",
                              "    token: " + peer.Token("admin") + "\n" + userExtra));
  }

  // The audit events of `verb` on pods in `ns`, as "user as impersonated (groups) extra: code".
  static std::vector<std::string> audit(ApiServerPeer& peer, const std::string& ns, const std::string& verb) {
    std::vector<std::string> out;
    const json events = peer.Call({{"op", "audit"}, {"namespace", ns}})["events"];
    for (const json& e : events) {
      if (e.value("verb", "") != verb) continue;
      std::string line = e["user"].value("username", "");
      if (e.contains("impersonatedUser")) {
        const json& as = e["impersonatedUser"];
        line += " as " + as.value("username", "") + " (";
        for (const json& g : as.value("groups", json::array())) line += g.get<std::string>() + ",";
        line += ")";
        if (as.contains("extra")) line += " " + as["extra"].dump();
      }
      line += ": " + std::to_string(e["responseStatus"].value("code", 0));
      out.push_back(line);
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(RealApiServer, KubeConfigUser) {
  VELCTL_NEEDS(std::filesystem::exists(KUBE_PEERS_DIR "/cluster.py"), "no Kubernetes peers in " KUBE_PEERS_DIR);
  ApiServerPeer peer(APISERVER_PEER_DRIVER, KUBE_PEERS_DIR);
  VELCTL_NEEDS(!peer.Missing(), peer.Why());
  ASSERT_TRUE(peer.Ready()) << peer.Why();

  // A cluster "prod" whose controller pod forwards to a local controller.
  const std::string ns = peer.Call({{"op", "namespace"}}).value("namespace", "");
  ASSERT_FALSE(ns.empty());
  const std::string kubeConfig = dir_.Write("kube/config", "");
  auto setup = velctl({"setup", "--kubernetes", "--cluster=prod", "--kubernetes.kubeconfig=" + kubeConfig,
                       "--kubernetes.namespace=" + ns, "--kubernetes.forwardedport=" + std::to_string(freePort()),
                       "--output=" + (dir_.Path() / "bundle.zip").string()});
  ASSERT_EQ(setup.status, 0) << setup.err;
  testsupport::DevController controller(DEVCONTROLLER_PATH,
                                        {"--listen", "127.0.0.1:0", "--bundle", (dir_.Path() / "bundle.zip").string()});
  json created = peer.Call({{"op", "pod"}, {"namespace", ns}, {"name", "ctl-0"},
                            {"labels", {{"app", "velmora"}, {"release", "prod"}, {"component", "controllers"}}},
                            {"target", "127.0.0.1:" + std::to_string(controller.Port())}});
  ASSERT_FALSE(created.contains("error")) << created.dump();

  // A user without rights: the API server's refusal, in one line.
  useUser(peer, "    as: limited\n");
  auto refused = velctl({"get", "nodes", "--cluster=prod"});
  std::printf("[ real API server ] as limited: %s", refused.err.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.ends_with(": unable to forward service port: pods is forbidden: User \"limited\" cannot list "
                                    "resource \"pods\" in API group \"\" in the namespace \"" + ns + "\"\n"))
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
  EXPECT_EQ(audit(peer, ns, "list"), std::vector<std::string>{"velctl-admin as limited (system:authenticated,): 403"});

  // A user with the rights of a forward, in a group and with an extra value
  // whose key must be escaped on the way.
  json granted = peer.Call({{"op", "grant"}, {"namespace", ns}, {"user", "lister"},
                            {"rules", {{{"apiGroups", {""}}, {"resources", {"pods"}}, {"verbs", {"list"}}},
                                       {{"apiGroups", {""}}, {"resources", {"pods/portforward"}}, {"verbs", {"create"}}}}}});
  ASSERT_FALSE(granted.contains("error")) << granted.dump();
  useUser(peer, "    as: lister\n    as-groups: [testers]\n    as-user-extra: {acme.com/team: [blue]}\n");
  auto listed = velctl({"get", "nodes", "--cluster=prod"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(" controller-0 "), std::string::npos) << listed.out;
  const std::string impersonated = R"(velctl-admin as lister (testers,system:authenticated,) {"acme.com/team":["blue"]})";
  EXPECT_EQ(audit(peer, ns, "list"), (std::vector<std::string>{"velctl-admin as limited (system:authenticated,): 403",
                                                                impersonated + ": 200"}));
  auto forwards = audit(peer, ns, "create");
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_TRUE(forwards[0].starts_with(impersonated + ": ")) << forwards[0];
  for (const auto& line : audit(peer, ns, "list")) std::printf("[ real API server ] audit list: %s\n", line.c_str());
  for (const auto& line : forwards) std::printf("[ real API server ] audit create: %s\n", line.c_str());

  // An auth provider: one line that names it, and nothing sent.
  useUser(peer, "    auth-provider:\n      name: gcp\n      config: {cmd-path: /nonexistent}\n");
  auto provider = velctl({"get", "nodes", "--cluster=prod"});
  EXPECT_EQ(provider.status, 1);
  EXPECT_TRUE(provider.err.ends_with(
      "user \"u\": the \"gcp\" auth provider is not supported: use an exec credential plugin instead (the user's "
      "\"exec\" field; see https://kubernetes.io/docs/reference/access-authn-authz/authentication/"
      "#client-go-credential-plugins)\n"))
      << provider.err;
  EXPECT_EQ(std::count(provider.err.begin(), provider.err.end(), '\n'), 1);
  EXPECT_EQ(audit(peer, ns, "list").size(), 2u);
}

}  // namespace
}  // namespace kubetest
