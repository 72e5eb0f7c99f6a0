// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velctl through the Kubernetes forward against a real kube-apiserver: what
// the kube config user asks for (impersonation, an auth provider) as the API
// server and its audit log see it, and the proxies on the way to it. A control
// plane takes seconds to start, so each test starts one and runs its cases on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "apiserver_peer.h"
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

using nlohmann::json;

class RealApiServer : public ::testing::Test {
 protected:
  // Starts the control plane (one per test) and a cluster "prod" whose
  // controller pod forwards to a local controller.
  void SetUp() override {
    VELCTL_NEEDS(std::filesystem::exists(KUBE_PEERS_DIR "/cluster.py"), "no Kubernetes peers in " KUBE_PEERS_DIR);
    peer_.emplace(APISERVER_PEER_DRIVER, KUBE_PEERS_DIR);
    VELCTL_NEEDS(!peer_->Missing(), peer_->Why());
    ASSERT_TRUE(peer_->Ready()) << peer_->Why();
    ns_ = peer_->Call({{"op", "namespace"}}).value("namespace", "");
    ASSERT_FALSE(ns_.empty());
    const std::string kubeConfig = dir_.Write("kube/config", "");
    auto setup = velctl({"setup", "--kubernetes", "--cluster=prod", "--kubernetes.kubeconfig=" + kubeConfig,
                         "--kubernetes.namespace=" + ns_, "--kubernetes.forwardedport=" + std::to_string(FreePort()),
                         "--output=" + (dir_.Path() / "bundle.zip").string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
    controller_.emplace(DEVCONTROLLER_PATH, std::vector<std::string>{"--listen", "127.0.0.1:0", "--bundle",
                                                                     (dir_.Path() / "bundle.zip").string()});
    json created = peer_->Call({{"op", "pod"},
                                {"namespace", ns_},
                                {"name", "ctl-0"},
                                {"labels", {{"app", "velmora"}, {"release", "prod"}, {"component", "controllers"}}},
                                {"target", "127.0.0.1:" + std::to_string(controller_->Port())}});
    ASSERT_FALSE(created.contains("error")) << created.dump();
  }

  testsupport::ProcessResult velctl(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {}) {
    return RunVelctl(kVelctl, dir_.Path() / "home", args, env);
  }

  // The kube config velctl reads: the real server (or `server`, another name
  // of it), the admin's token, and the extra lines of the cluster and the user.
  void useKubeConfig(const std::string& userExtra, const std::string& clusterExtra = "",
                     const std::string& server = "") {
    dir_.Write("kube/config",
               KubeConfigText("    server: " + (server.empty() ? peer_->Server() : server) +
                                  "\n    certificate-authority: " + peer_->CaFile() + "\n" + clusterExtra,
                              "    token: " + peer_->Token("admin") + "\n" + userExtra));
  }

  // The audit events of `verb` on pods in the test's namespace, as "user as impersonated (groups) extra: code".
  std::vector<std::string> audit(const std::string& verb) {
    std::vector<std::string> out;
    const json events = peer_->Call({{"op", "audit"}, {"namespace", ns_}})["events"];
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
  std::optional<ApiServerPeer> peer_;
  std::optional<testsupport::DevController> controller_;
  std::string ns_;
};

TEST_F(RealApiServer, KubeConfigUser) {
  // A user without rights: the API server's refusal, in one line.
  useKubeConfig("    as: limited\n");
  auto refused = velctl({"get", "nodes", "--cluster=prod"});
  std::printf("[ real API server ] as limited: %s", refused.err.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(
      refused.err.ends_with(": unable to forward service port: pods is forbidden: User \"limited\" cannot list "
                            "resource \"pods\" in API group \"\" in the namespace \"" +
                            ns_ + "\"\n"))
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
  EXPECT_EQ(audit("list"), std::vector<std::string>{"velctl-admin as limited (system:authenticated,): 403"});

  // A user with the rights of a forward, in a group and with an extra value
  // whose key must be escaped on the way.
  json granted = peer_->Call({{"op", "grant"},
                              {"namespace", ns_},
                              {"user", "lister"},
                              {"rules",
                               {{{"apiGroups", {""}}, {"resources", {"pods"}}, {"verbs", {"list"}}},
                                {{"apiGroups", {""}}, {"resources", {"pods/portforward"}}, {"verbs", {"create"}}}}}});
  ASSERT_FALSE(granted.contains("error")) << granted.dump();
  useKubeConfig("    as: lister\n    as-groups: [testers]\n    as-user-extra: {acme.com/team: [blue]}\n");
  auto listed = velctl({"get", "nodes", "--cluster=prod"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(" controller-0 "), std::string::npos) << listed.out;
  const std::string impersonated = R"(velctl-admin as lister (testers,system:authenticated,) {"acme.com/team":["blue"]})";
  EXPECT_EQ(audit("list"),
            (std::vector<std::string>{"velctl-admin as limited (system:authenticated,): 403", impersonated + ": 200"}));
  auto forwards = audit("create");
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_TRUE(forwards[0].starts_with(impersonated + ": ")) << forwards[0];
  for (const auto& line : audit("list")) std::printf("[ real API server ] audit list: %s\n", line.c_str());
  for (const auto& line : forwards) std::printf("[ real API server ] audit create: %s\n", line.c_str());

  // An auth provider: one line that names it, and nothing sent.
  useKubeConfig("    auth-provider:\n      name: gcp\n      config: {cmd-path: /nonexistent}\n");
  auto provider = velctl({"get", "nodes", "--cluster=prod"});
  EXPECT_EQ(provider.status, 1);
  EXPECT_TRUE(provider.err.ends_with(
      "user \"u\": the \"gcp\" auth provider is not supported: use an exec credential plugin instead (the user's "
      "\"exec\" field; see https://kubernetes.io/docs/reference/access-authn-authz/authentication/"
      "#client-go-credential-plugins)\n"))
      << provider.err;
  EXPECT_EQ(std::count(provider.err.begin(), provider.err.end(), '\n'), 1);
  EXPECT_EQ(audit("list").size(), 2u);
}

// Through a proxy to the API server by a name that only the proxy resolves
// ("kubernetes", which the server's certificate names): the environment's
// variables in either case, the kube config's proxy-url, each kind of proxy
// with credentials. An https proxy shows the API server's own certificate
// (for 127.0.0.1), verified with the kube config's authority, and the
// server's TLS and the forward run inside its TLS. With NO_PROXY naming the
// host velctl goes direct; a dead or refusing proxy is one line that names
// it without its password.
TEST_F(RealApiServer, ThroughProxiesByName) {
  using Kind = testsupport::ProxyServer::Kind;
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpConnect) &&
                   testsupport::ProxyServer::Available(Kind::socks5) &&
                   testsupport::ProxyServer::Available(Kind::httpsConnect),
               "tinyproxy, microsocks and socat are not installed");
  const auto noNamespaces = testsupport::PrivateRootUnavailable();
  VELCTL_NEEDS(!noNamespaces, *noNamespaces);
  const std::string target = "kubernetes:" + peer_->Server().substr(peer_->Server().rfind(':') + 1);
  const std::map<std::string, std::string> hosts = {{"kubernetes", "127.0.0.1"}};
  testsupport::ProxyServer http(Kind::httpConnect, "ops", "hunter2", hosts);
  testsupport::ProxyServer socks(Kind::socks5, "ops", "hunter2", hosts);
  // The control plane keeps the server's certificate and key beside its authority.
  const std::filesystem::path pki = std::filesystem::path(peer_->CaFile()).parent_path();
  testsupport::ProxyServer https(
      Kind::httpsConnect, "ops", "hunter2", hosts,
      {testsupport::ReadFile(pki / "apiserver.crt"), testsupport::ReadFile(pki / "apiserver.key")});
  // Every proxy variable unset but those a case names.
  auto environment = [](std::map<std::string, std::string> set) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      set.try_emplace(name, "");
    }
    return set;
  };

  struct Case {
    std::string name;
    std::string clusterExtra;
    std::map<std::string, std::string> env;
    const testsupport::ProxyServer& proxy;
  } cases[] = {
      {"HTTPS_PROXY, http", "", {{"HTTPS_PROXY", http.URL()}}, http},
      {"https_proxy, http", "", {{"https_proxy", http.URL()}}, http},
      {"HTTPS_PROXY, socks5", "", {{"HTTPS_PROXY", socks.URL()}}, socks},
      {"proxy-url, http", "    proxy-url: " + http.URL() + "\n", {{"HTTPS_PROXY", "http://127.0.0.1:1"}}, http},
      {"proxy-url, socks5", "    proxy-url: " + socks.URL() + "\n", {}, socks},
      {"HTTPS_PROXY, https", "", {{"HTTPS_PROXY", https.URL()}}, https},
      {"proxy-url, https", "    proxy-url: " + https.URL() + "\n", {}, https},
  };
  // The tunnels a proxy has logged to the API server (an https proxy's log
  // holds two programs' lines, so only counts compare).
  auto tunnels = [&](const testsupport::ProxyServer& proxy) {
    const std::string log = proxy.Log();
    size_t count = 0;
    for (size_t at = log.find(target); at != std::string::npos; at = log.find(target, at + 1)) ++count;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useKubeConfig("", c.clusterExtra, "https://" + target);
    const size_t before = tunnels(c.proxy);
    auto r = velctl({"get", "nodes", "--cluster=prod"}, environment(c.env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" controller-0 "), std::string::npos) << r.out;
    EXPECT_GT(tunnels(c.proxy), before) << c.proxy.Log();
  }

  // NO_PROXY naming the host: direct, the name found in velctl's own hosts file.
  useKubeConfig("", "", "https://" + target);
  const std::string dead = "http://ops:hunter2@127.0.0.1:1";
  TempDir etc;
  const std::string hostsFile = etc.Write("hosts", "127.0.0.1 localhost\n127.0.0.1 kubernetes\n");
  auto direct = testsupport::Run(testsupport::WithHostsFile(hostsFile, {kVelctl, "get", "nodes", "--cluster=prod"}),
                                 environment({{"VELMORA_HOME", (dir_.Path() / "home").string()},
                                              {"KUBECONFIG", ""},
                                              {"HTTPS_PROXY", dead},
                                              {"NO_PROXY", "example.test,kubernetes"}}));
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_NE(direct.out.find(" controller-0 "), std::string::npos) << direct.out;

  // A dead proxy, and one that refuses the credentials.
  struct Failure {
    std::string proxy;
    std::string says;
  } failures[] = {
      {dead, "proxy http://ops:xxxxx@127.0.0.1:1: Connection refused"},
      {"http://ops:wrong@127.0.0.1:" + std::to_string(http.Port()),
       "proxy http://ops:xxxxx@127.0.0.1:" + std::to_string(http.Port()) +
           ": the proxy answered 401 Unauthorized"},  // tinyproxy's answer
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.proxy);
    const auto start = std::chrono::steady_clock::now();
    auto r = velctl({"get", "nodes", "--cluster=prod"}, environment({{"HTTPS_PROXY", f.proxy}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace kubetest
