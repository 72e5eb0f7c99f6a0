// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup gen` for Kubernetes applied as an operator applies it, with kubectl,
// to a real API server: one that serves only the API versions that current
// Kubernetes releases serve, and one on its defaults, which still serves the
// beta versions and warns about their use. Each test starts its own control
// plane (5-10 s) and runs every check on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "apiserver_peer.h"
#include "support/files.h"
#include "support/process.h"
#include "support/requirements.h"
#include "test_util.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

using nlohmann::json;
using testsupport::ProcessResult;

constexpr const char* kNamespace = "velmora";
constexpr const char* kGroup = "velmora.zandrel.io";
const std::string kServiceAccount = std::string("system:serviceaccount:") + kNamespace + ":prod-svc-acc";

// The API versions that Kubernetes 1.22 stopped serving, each replaced by a
// version that 1.16 to 1.21 serve as well.
const std::vector<std::string> kRemovedIn122 = {
    "admissionregistration.k8s.io/v1beta1", "apiextensions.k8s.io/v1beta1", "apiregistration.k8s.io/v1beta1",
    "authentication.k8s.io/v1beta1",        "authorization.k8s.io/v1beta1", "certificates.k8s.io/v1beta1",
    "coordination.k8s.io/v1beta1",          "extensions/v1beta1",           "networking.k8s.io/v1beta1",
    "rbac.authorization.k8s.io/v1beta1",    "scheduling.k8s.io/v1beta1",    "storage.k8s.io/v1beta1",
};

std::vector<std::string> servingOnlyTodaysVersions() {
  std::string flag = "--runtime-config=";
  for (const std::string& version : kRemovedIn122) flag += (flag.ends_with('=') ? "" : ",") + version + "=false";
  return {flag};
}

// What `kubectl apply` prints for the stream of cluster prod, object by object.
const std::string kCreated =
    "customresourcedefinition.apiextensions.k8s.io/ingressroutes.velmora.zandrel.io created\n"
    "customresourcedefinition.apiextensions.k8s.io/middlewares.velmora.zandrel.io created\n"
    "customresourcedefinition.apiextensions.k8s.io/tlsoptions.velmora.zandrel.io created\n"
    "customresourcedefinition.apiextensions.k8s.io/ingressroutetcps.velmora.zandrel.io created\n"
    "customresourcedefinition.apiextensions.k8s.io/korvaneservices.velmora.zandrel.io created\n"
    "namespace/velmora created\n"
    "serviceaccount/prod-svc-acc created\n"
    "clusterrole.rbac.authorization.k8s.io/prod-svc-acc-role created\n"
    "clusterrolebinding.rbac.authorization.k8s.io/prod-svc-acc created\n"
    "secret/prod-mtls created\n"
    "service/prod-ctrl-svc created\n"
    "statefulset.apps/prod-controller created\n"
    "service/prod-proxy-svc created\n"
    "deployment.apps/prod-proxy created\n";

class SetupGenApiServer : public ::testing::Test {
 protected:
  // Starts the control plane with `apiServerFlags` and generates the stream
  // of cluster prod (3 controllers, 2 proxies) in namespace velmora.
  void start(const std::vector<std::string>& apiServerFlags) {
    VELCTL_NEEDS(std::filesystem::exists(KUBE_PEERS_DIR "/cluster.py"), "no Kubernetes peers in " KUBE_PEERS_DIR);
    peer_.emplace(APISERVER_PEER_DRIVER, KUBE_PEERS_DIR, apiServerFlags);
    VELCTL_NEEDS(!peer_->Missing(), peer_->Why());
    ASSERT_TRUE(peer_->Ready()) << peer_->Why();
    kubeConfig_ =
        dir_.Write("kube/config", kubetest::KubeConfigText("    server: " + peer_->Server() +
                                                               "\n    certificate-authority: " + peer_->CaFile() + "\n",
                                                           "    token: " + peer_->Token("admin") + "\n"));
    const std::string bundle = (dir_ / "bundle.zip").string();
    auto setup = velctl({"setup", "--kubernetes", "--cluster=prod", "--kubernetes.namespace=" + std::string(kNamespace),
                         "--output=" + bundle});
    ASSERT_EQ(setup.status, 0) << setup.err;
    auto gen = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle, "--controllers=3", "--proxies=2"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    stream_ = gen.out;
  }

  ProcessResult velctl(std::vector<std::string> args) {
    args.insert(args.begin(), kVelctl);
    return testsupport::Run(
        args,
        {{"VELMORA_HOME", (dir_ / "home").string()}, {"HOME", dir_.Path().string()}, {"KUBECONFIG", kubeConfig_}});
  }

  // kubectl as the cluster's administrator, its caches in the test's directory.
  ProcessResult kubectl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), peer_->Kubectl());
    return testsupport::Run(args, {{"KUBECONFIG", kubeConfig_}, {"HOME", dir_.Path().string()}}, input);
  }

  // Every object of the stream as the API server holds it: kind/name and resource version.
  std::map<std::string, std::string> resourceVersions() {
    auto listed = kubectl({"get", "-f", "-", "-o", "json"}, stream_);
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, std::string> out;
    for (const json& item : json::parse(listed.out, nullptr, false).value("items", json::array())) {
      out[item.value("kind", "") + "/" + item["metadata"].value("name", "")] =
          item["metadata"].value("resourceVersion", "");
    }
    return out;
  }

  // The service account's rights as the API server's authorizer answers
  // kubectl, with the Ingress rights asked in each of `ingressGroups`.
  void expectTheControllersRights(const std::vector<std::string>& ingressGroups) {
    struct Question {
      std::string verb, resource, subresource;
      bool allowed;
    };
    std::vector<Question> questions;
    for (const char* verb : {"get", "list", "watch"}) {
      for (const char* resource : {"services", "endpoints", "pods", "nodes"})
        questions.push_back({verb, resource, "", true});
      questions.push_back({verb, "pods", "log", true});
      for (const std::string& group : ingressGroups) questions.push_back({verb, "ingresses." + group, "", true});
      for (const char* plural : {"ingressroutes", "ingressroutetcps", "tlsoptions", "middlewares", "korvaneservices"}) {
        questions.push_back({verb, std::string(plural) + "." + kGroup, "", true});
      }
    }
    for (const char* verb : {"create", "update", "get", "list", "watch"})
      questions.push_back({verb, "secrets", "", true});
    for (const std::string& group : ingressGroups) {
      questions.push_back({"update", "ingresses." + group, "status", true});
      questions.push_back({"update", "ingresses." + group, "", false});
    }
    questions.push_back({"delete", "secrets", "", false});
    questions.push_back({"create", "pods", "", false});
    questions.push_back({"create", std::string("ingressroutes.") + kGroup, "", false});
    for (const Question& q : questions) {
      SCOPED_TRACE(q.verb + " " + q.resource + (q.subresource.empty() ? "" : "/" + q.subresource));
      std::vector<std::string> args{"auth", "can-i", "--as", kServiceAccount, q.verb, q.resource};
      // Nodes are the one resource here outside every namespace.
      args.push_back(q.resource == "nodes" ? "--all-namespaces" : "--namespace=" + std::string(kNamespace));
      if (!q.subresource.empty()) args.push_back("--subresource=" + q.subresource);
      auto answer = kubectl(args);
      EXPECT_EQ(answer.out, q.allowed ? "yes\n" : "no\n") << answer.err;
      EXPECT_EQ(answer.status, q.allowed ? 0 : 1);
      EXPECT_EQ(answer.err, "");
    }
  }

  testsupport::TempDir dir_{"setup_apiserver"};
  std::optional<kubetest::ApiServerPeer> peer_;
  std::string kubeConfig_, stream_;
};

// One custom resource of each kind, with a spec of nested maps, lists,
// numbers and booleans that the definitions do not describe.
json customResources() {
  const json tls = {{"secretName", "shop-cert"}, {"options", {{"name", "modern"}}}};
  const json route = {{"match", "Host(`shop.test`) && PathPrefix(`/api`)"},
                      {"kind", "Rule"},
                      {"priority", 10},
                      {"middlewares", {{{"name", "strip"}}}},
                      {"services", {{{"name", "shop"}, {"port", 8080}, {"weight", 3}, {"passHostHeader", false}}}}};
  const std::vector<std::pair<std::string, json>> specs = {
      {"IngressRoute", {{"entryPoints", {"web", "websecure"}}, {"routes", {route}}, {"tls", tls}}},
      {"Middleware", {{"stripPrefix", {{"prefixes", {"/api"}}, {"forceSlash", true}}}}},
      {"TLSOption",
       {{"minVersion", "VersionTLS12"}, {"cipherSuites", {"TLS_AES_128_GCM_SHA256"}}, {"sniStrict", true}}},
      {"IngressRouteTCP",
       {{"entryPoints", {"db"}},
        {"routes", {{{"match", "HostSNI(`*`)"}, {"services", {{{"name", "pg"}, {"port", 5432}}}}}}}}},
      {"KorvaneService",
       {{"weighted", {{"services", {{{"name", "a"}, {"weight", 1}}, {{"name", "b"}, {"weight", 0.5}}}}}}}},
  };
  json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
  for (const auto& [kind, spec] : specs) {
    list["items"].push_back({{"apiVersion", std::string(kGroup) + "/v1alpha1"},
                             {"kind", kind},
                             {"metadata", {{"name", "sample"}, {"namespace", kNamespace}}},
                             {"spec", spec}});
  }
  return list;
}

TEST_F(SetupGenApiServer, AppliesWhereOnlyTodaysAPIVersionsAreServed) {
  start(servingOnlyTodaysVersions());
  if (HasFatalFailure() || IsSkipped()) return;

  auto applied = kubectl({"apply", "-f", "-"}, stream_);
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, kCreated);
  EXPECT_EQ(applied.err, "");

  // Applying again asks the server for nothing new.
  const auto versions = resourceVersions();
  EXPECT_EQ(versions.size(), 14u);
  auto again = kubectl({"apply", "-f", "-"}, stream_);
  EXPECT_EQ(again.status, 0) << again.err;
  std::printf("[ real API server ] applied again:\n%s", again.out.c_str());
  EXPECT_EQ(resourceVersions(), versions);
  auto diff = kubectl({"diff", "-f", "-"}, stream_);
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(diff.out, "");

  // Custom resources keep every field they are given.
  std::vector<std::string> wait{"wait", "--for=condition=established", "--timeout=60s"};
  for (const char* plural : {"ingressroutes", "middlewares", "tlsoptions", "ingressroutetcps", "korvaneservices"}) {
    wait.push_back("customresourcedefinition/" + std::string(plural) + "." + kGroup);
  }
  auto established = kubectl(wait);
  ASSERT_EQ(established.status, 0) << established.err;
  const json resources = customResources();
  auto created = kubectl({"create", "-f", "-"}, resources.dump());
  ASSERT_EQ(created.status, 0) << created.err;
  auto read = kubectl({"get", "-f", "-", "-o", "json"}, resources.dump());
  ASSERT_EQ(read.status, 0) << read.err;
  const json items = json::parse(read.out, nullptr, false).value("items", json::array());
  ASSERT_EQ(items.size(), resources["items"].size()) << read.out;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["kind"], resources["items"][i]["kind"]);
    EXPECT_EQ(items[i]["spec"], resources["items"][i]["spec"]) << items[i]["kind"];
  }

  expectTheControllersRights({"networking.k8s.io"});
}

TEST_F(SetupGenApiServer, AppliesWithoutWarningsWhereTheBetaVersionsAreStillServed) {
  start({});
  if (HasFatalFailure() || IsSkipped()) return;

  auto applied = kubectl({"apply", "-f", "-"}, stream_);
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, kCreated);
  EXPECT_EQ(applied.err, "");

  // Both groups show the same Ingresses here: the rights hold in each.
  expectTheControllersRights({"extensions", "networking.k8s.io"});
}

}  // namespace
