// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/kubeconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/file_or_content.h"
#include "base/base64.h"
#include "test_util.h"

namespace kubetest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "s3cr3t-t0ken";

struct ConfigCase {
  const char* name;
  std::string cluster;  // lines under "cluster:", indented by 4
  std::string user;     // lines under "user:", indented by 4
  std::string contextExtra;
  // Expected on success: "scheme host port prefix ca insecure servername cert key token user:pass ns"
  std::string want;
  std::string wantError;  // substring of the error; empty on success
};

std::string summary(const kube::RestConfig& c) {
  return c.scheme + " " + c.host + " " + c.port + " [" + c.pathPrefix + "] ca=" + c.caPem +
         " insecure=" + (c.insecureSkipVerify ? "1" : "0") + " sn=" + c.tlsServerName + " cert=" + c.clientCertPem +
         " key=" + c.clientKeyPem + " token=" + c.bearerToken + " basic=" + c.username + ":" + c.password +
         " ns=" + c.namespaceName;
}

TEST(KubeConfig, Table) {
  TempDir dir;
  // Files referenced relatively: they must be found next to the kube config,
  // not in the working directory.
  dir.Write("conf/ca.pem", "CA-FILE");
  dir.Write("conf/certs/client.pem", "CERT-FILE");
  dir.Write("conf/certs/client.key", "KEY-FILE");
  dir.Write("conf/token", std::string(kSecret) + "\n");
  const std::string caData = base::Base64Encode("CA-DATA");

  const std::vector<ConfigCase> cases = {
      {"token and CA data", "    server: https://k8s.example:6443\n    certificate-authority-data: " + caData + "\n",
       "    token: " + std::string(kSecret) + "\n", "",
       "https k8s.example 6443 [] ca=CA-DATA insecure=0 sn= cert= key= token=s3cr3t-t0ken basic=: ns=", ""},
      {"relative files", "    server: https://10.0.0.1\n    certificate-authority: ca.pem\n",
       "    client-certificate: certs/client.pem\n    client-key: certs/client.key\n    tokenFile: token\n",
       "    namespace: velmora\n",
       "https 10.0.0.1 443 [] ca=CA-FILE insecure=0 sn= cert=CERT-FILE key=KEY-FILE token=s3cr3t-t0ken basic=: "
       "ns=velmora",
       ""},
      {"data wins over file", "    server: https://h\n    certificate-authority: missing.pem\n"
       "    certificate-authority-data: " + caData + "\n",
       "    client-certificate-data: " + base::Base64Encode("C") + "\n    client-key-data: " + base::Base64Encode("K") + "\n",
       "", "https h 443 [] ca=CA-DATA insecure=0 sn= cert=C key=K token= basic=: ns=", ""},
      {"http, prefix, basic auth", "    server: http://proxy.local/k8s/api-root/\n",
       "    username: admin\n    password: pw\n", "",
       "http proxy.local 80 [/k8s/api-root] ca= insecure=0 sn= cert= key= token= basic=admin:pw ns=", ""},
      {"ipv6, insecure, server name", "    server: https://[::1]:8443\n    insecure-skip-tls-verify: true\n"
       "    tls-server-name: api.internal\n",
       "    {}\n", "", "https ::1 8443 [] ca= insecure=1 sn=api.internal cert= key= token= basic=: ns=", ""},

      {"no server", "    insecure-skip-tls-verify: false\n", "    {}\n", "", "", "cluster \"c\" has no server"},
      {"bad scheme", "    server: ftp://h\n", "    {}\n", "", "", "unsupported scheme \"ftp\""},
      {"bad port", "    server: https://h:99999\n", "    {}\n", "", "", "has an invalid port"},
      {"bad base64", "    server: https://h\n    certificate-authority-data: '***'\n", "    {}\n", "", "",
       "certificate-authority-data is not valid base64"},
      {"missing CA file", "    server: https://h\n    certificate-authority: nowhere.pem\n", "    {}\n", "", "",
       "unable to read certificate-authority: " +
           base::ReadFile((dir.Path() / "conf/nowhere.pem").string()).error().Message()},
      {"CA with insecure", "    server: https://h\n    insecure-skip-tls-verify: true\n    certificate-authority-data: " +
       caData + "\n", "    {}\n", "", "", "cannot be combined with insecure-skip-tls-verify"},
      {"bad bool", "    server: https://h\n    insecure-skip-tls-verify: maybe\n", "    {}\n", "", "",
       "insecure-skip-tls-verify must be true or false, not \"maybe\""},
      {"cert without key", "    server: https://h\n", "    client-certificate: certs/client.pem\n", "", "",
       "user \"u\": a client certificate and a client key must be given together"},
      {"token and password", "    server: https://h\n",
       "    token: " + std::string(kSecret) + "\n    username: a\n    password: b\n", "", "",
       "a token and a username/password cannot both be used"},
      {"missing token file", "    server: https://h\n", "    tokenFile: gone\n", "", "", "unable to read tokenFile: open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("conf/config", KubeConfigText(c.cluster, c.user, c.contextExtra));
    auto cfg = kube::LoadRestConfig(path);
    if (c.wantError.empty()) {
      ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
      EXPECT_EQ(summary(*cfg), c.want);
    } else {
      ASSERT_FALSE(cfg.has_value()) << summary(*cfg);
      EXPECT_THAT(cfg.error().Message(), HasSubstr(c.wantError));
      EXPECT_THAT(cfg.error().Message(), Not(HasSubstr(kSecret)));
    }
  }
}

// The fields beyond the connection itself: impersonation, compression, the
// proxy and the auth providers that velctl does not have.
TEST(KubeConfig, ImpersonationCompressionProxy) {
  TempDir dir;
  auto summarize = [](const kube::RestConfig& c) {
    std::string s = "as=" + c.impersonateUser + " uid=" + c.impersonateUid + " groups=";
    for (const auto& g : c.impersonateGroups) s += g + ",";
    s += " extra=";
    for (const auto& [k, vs] : c.impersonateExtra) {
      s += k + ":";
      for (const auto& v : vs) s += v + "|";
    }
    return s + " gzip=" + (c.disableCompression ? "off" : "on") + " proxy=" + c.proxyURL;
  };
  const std::string server = "    server: https://h\n";
  const std::string quotedSecret = "proxy-p4ss";
  struct Case {
    const char* name;
    std::string cluster, user;
    std::string want;  // the summary, or a part of the error
  } cases[] = {
      {"nothing set", server, "    {}\n", "as= uid= groups= extra= gzip=on proxy="},
      {"every impersonation field", server,
       "    as: alice\n    as-uid: '7'\n    as-groups: [dev, ops]\n"
       "    as-user-extra: {scopes: [a, b], acme.com/x: [c], none: []}\n",
       "as=alice uid=7 groups=dev,ops, extra=scopes:a|b|acme.com/x:c|none: gzip=on proxy="},
      {"no as, no impersonation", server, "    as-uid: '7'\n    as-groups: [dev]\n", "as= uid= groups= extra= gzip=on proxy="},
      {"groups not a list", server, "    as: a\n    as-groups: dev\n", "user \"u\": as-groups must be a list of texts"},
      {"extra not a map", server, "    as: a\n    as-user-extra: [x]\n", "as-user-extra must map keys to lists of texts"},
      {"extra value not a list", server, "    as: a\n    as-user-extra: {k: v}\n", "as-user-extra must map keys to lists of texts"},
      {"header injection", server, "    as: \"a\\r\\nX-Admin: 1\"\n", "must not hold control characters"},
      {"auth provider", server, "    auth-provider:\n      name: gcp\n      config: {access-token: " + std::string(kSecret) + "}\n",
       "user \"u\": the \"gcp\" auth provider is not supported: use an exec credential plugin instead"},
      {"auth provider oidc", server, "    token: t\n    auth-provider: {name: oidc}\n", "the \"oidc\" auth provider is not supported"},
      {"compression off", server + "    disable-compression: true\n", "    {}\n", "as= uid= groups= extra= gzip=off proxy="},
      {"compression not a bool", server + "    disable-compression: sometimes\n", "    {}\n",
       "cluster \"c\": disable-compression must be true or false, not \"sometimes\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = kube::LoadRestConfig(dir.Write("config", KubeConfigText(c.cluster, c.user)));
    if (cfg) {
      EXPECT_EQ(summarize(*cfg), c.want);
    } else {
      EXPECT_THAT(cfg.error().Message(), HasSubstr(c.want));
      EXPECT_THAT(cfg.error().Message(), Not(HasSubstr(kSecret)));
    }
  }

  // proxy-url: kept as written when a proxy's URL, else one error naming the
  // cluster, with the URL's password hidden.
  struct ProxyCase {
    std::string url;
    std::string wantError;  // empty: accepted
  } proxies[] = {
      {"http://proxy.test:3128", ""},
      {"HTTPS://user:" + quotedSecret + "@proxy.test", ""},
      {"socks5://[::1]:1080", ""},
      {"socks5h://proxy.test", ""},
      {"::not a url", "invalid 'proxy-url' \"::not a url\" for cluster \"c\": could not parse: missing protocol scheme"},
      {"ftp://user:" + quotedSecret + "@proxy.test",
       "invalid 'proxy-url' \"ftp://user:xxxxx@proxy.test\" for cluster \"c\": unsupported scheme \"ftp\", must be http, "
       "https, socks5 or socks5h"},
      {"proxy.test:3128", "unsupported scheme \"proxy.test\""},
      {"proxy.test", "unsupported scheme \"\""},
      {"10.0.0.1:3128", "could not parse: first path segment in URL cannot contain colon"},
      {"http://u:p/" + quotedSecret + "@proxy.test:x", "\"http://u:xxxxx@proxy.test:x\" for cluster \"c\": could not parse: invalid port \":x\""},
      {"http://", "names no proxy host"},
      {"http:proxy.test", "names no proxy host"},
      {"http://[::1:80", "missing ']' in host"},
  };
  for (const auto& p : proxies) {
    SCOPED_TRACE(p.url);
    auto cfg = kube::LoadRestConfig(
        dir.Write("config", KubeConfigText(server + "    proxy-url: '" + p.url + "'\n", "    {}\n")));
    if (p.wantError.empty()) {
      ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
      EXPECT_EQ(cfg->proxyURL, p.url);
    } else {
      ASSERT_FALSE(cfg.has_value());
      EXPECT_THAT(cfg.error().Message(), HasSubstr(p.wantError));
      EXPECT_THAT(cfg.error().Message(), Not(HasSubstr(quotedSecret)));
    }
  }
}

TEST(KubeConfig, DocumentErrors) {
  TempDir dir;
  const std::string good = KubeConfigText("    server: https://h\n", "    {}\n");
  struct Case {
    const char* name;
    std::string text;
    std::string wantError;
  } cases[] = {
      {"invalid yaml", "clusters: [\n", "unable to parse kube config"},
      {"empty document", "", "holds no configuration"},
      {"no current context", "clusters: []\n", "has no current-context"},
      {"unknown context", "current-context: nope\ncontexts: []\n", "context \"nope\" does not exist"},
      {"unknown cluster", "current-context: other\n" + good.substr(good.find("clusters:")),
       "cluster \"nowhere\" of context \"other\" does not exist"},
      {"unknown user", "current-context: test\n"
       "clusters:\n- name: c\n  cluster: {server: 'https://h'}\n"
       "contexts:\n- name: test\n  context: {cluster: c, user: ghost}\n",
       "user \"ghost\" of context \"test\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = kube::LoadRestConfig(dir.Write("config", c.text));
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().Message(), HasSubstr(c.wantError));
  }
  auto missing = kube::LoadRestConfig((dir.Path() / "absent").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), base::ReadFile((dir.Path() / "absent").string()).error().Message());
}

// The plugin records its arguments, one variable and the execution
// information, then prints a credential.
constexpr const char* kPlugin = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/args"
printf '%s' "$PLUGIN_VAR" > "$(dirname "$0")/var"
printf '%s' "$KUBERNETES_EXEC_INFO" > "$(dirname "$0")/info"
[ -n "$FAIL" ] && { echo "leaked-secret"; exit 3; }
printf '{"apiVersion":"%s","kind":"ExecCredential","status":{"token":"%s"}}' "$API" "$TOKEN"
)";

std::string execUser(const std::string& apiVersion, const std::string& extraEnv, const std::string& extra) {
  return "    exec:\n      apiVersion: " + apiVersion +
         "\n      command: ./bin/plugin.sh\n      args: [one, 'two words']\n"
         "      env:\n      - {name: PLUGIN_VAR, value: hello}\n      - {name: API, value: " + apiVersion + "}\n" +
         extraEnv + extra;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KubeConfig, ExecPlugin) {
  TempDir dir;
  dir.Write("bin/plugin.sh", kPlugin, 0755);
  const std::string cluster = "    server: https://api.test:6443\n    certificate-authority-data: " +
                              base::Base64Encode("CA") + "\n    tls-server-name: inner\n";

  // v1 with cluster information; the relative command is found beside the config.
  auto cfg = kube::LoadRestConfig(dir.Write(
      "config", KubeConfigText(cluster, execUser("client.authentication.k8s.io/v1",
                                                 "      - {name: TOKEN, value: " + std::string(kSecret) + "}\n",
                                                 "      provideClusterInfo: true\n      interactiveMode: Never\n"))));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->bearerToken, kSecret);
  EXPECT_EQ(readFile(dir.Path() / "bin/args"), "one\ntwo words\n");
  EXPECT_EQ(readFile(dir.Path() / "bin/var"), "hello");
  auto info = nlohmann::json::parse(readFile(dir.Path() / "bin/info"));
  EXPECT_EQ(info["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(info["kind"], "ExecCredential");
  EXPECT_EQ(info["spec"]["interactive"], false);
  EXPECT_EQ(info["spec"]["cluster"]["server"], "https://api.test:6443");
  EXPECT_EQ(info["spec"]["cluster"]["tls-server-name"], "inner");
  EXPECT_EQ(info["spec"]["cluster"]["certificate-authority-data"], base::Base64Encode("CA"));

  // v1beta1 without cluster information.
  cfg = kube::LoadRestConfig(dir.Write(
      "config", KubeConfigText(cluster, execUser("client.authentication.k8s.io/v1beta1",
                                                 "      - {name: TOKEN, value: beta}\n", ""))));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->bearerToken, "beta");
  EXPECT_FALSE(nlohmann::json::parse(readFile(dir.Path() / "bin/info"))["spec"].contains("cluster"));

  struct Case {
    const char* name;
    std::string user;
    std::string wantError;
  } failures[] = {
      {"v1 needs interactiveMode", execUser("client.authentication.k8s.io/v1", "", ""),
       "interactiveMode must be specified"},
      {"unknown version", execUser("client.authentication.k8s.io/v2", "", "      interactiveMode: Never\n"),
       "invalid apiVersion \"client.authentication.k8s.io/v2\""},
      {"plugin fails", execUser("client.authentication.k8s.io/v1", "      - {name: FAIL, value: '1'}\n",
                                "      interactiveMode: Never\n"),
       "failed: exit status 3"},
      {"no credential", execUser("client.authentication.k8s.io/v1", "", "      interactiveMode: Never\n"),
       "returned neither a token nor a client certificate"},
      {"missing command", "    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n"
                          "      command: velctl-no-such-plugin\n      installHint: install it\n",
#ifdef VELCTL_TEST_EMULATED
       // qemu-user runs posix_spawn's shared-memory child as a plain fork, so
       // an exec that fails there reaches the parent as the child's exit 127.
       "exec plugin \"velctl-no-such-plugin\" failed: exit status 127"},
#else
       "unable to run \"velctl-no-such-plugin\""},
#endif
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto bad = kube::LoadRestConfig(dir.Write("config", KubeConfigText(cluster, c.user)));
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error().Message(), HasSubstr(c.wantError));
    EXPECT_THAT(bad.error().Message(), Not(HasSubstr("leaked-secret")));
  }
}

// The cluster information handed to a plugin carries the proxy and the
// compression setting.
TEST(KubeConfig, ExecPluginClusterProxy) {
  TempDir dir;
  dir.Write("bin/plugin.sh", kPlugin, 0755);
  auto cfg = kube::LoadRestConfig(dir.Write(
      "config", KubeConfigText("    server: https://api.test\n    proxy-url: socks5://proxy.test:1080\n"
                               "    disable-compression: true\n",
                               execUser("client.authentication.k8s.io/v1", "      - {name: TOKEN, value: t}\n",
                                        "      provideClusterInfo: true\n      interactiveMode: Never\n"))));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  auto info = nlohmann::json::parse(readFile(dir.Path() / "bin/info"));
  EXPECT_EQ(info["spec"]["cluster"]["proxy-url"], "socks5://proxy.test:1080");
  EXPECT_EQ(info["spec"]["cluster"]["disable-compression"], true);
}

// A plugin that prints without end is stopped at the bound, and velctl says
// so in one line, soon.
TEST(KubeConfig, ExecPluginOutputIsBounded) {
  TempDir dir;
  // It ignores SIGPIPE, so a closed pipe alone would not end it.
  dir.Write("bin/flood.sh", "#!/bin/sh\ntrap '' PIPE\nwhile :; do printf '%01024d' 0 || :; done\n", 0755);
  const auto start = std::chrono::steady_clock::now();
  auto cfg = kube::LoadRestConfig(dir.Write(
      "config", KubeConfigText("    server: https://api.test\n",
                               "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
                               "      command: ./bin/flood.sh\n      interactiveMode: Never\n")));
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Message(),
            "user \"u\": exec plugin \"" + (dir.Path() / "bin/flood.sh").string() + "\" printed more than 4 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(KubeConfig, InCluster) {
  TempDir dir;
  dir.Write("token", std::string(kSecret) + "\n");
  dir.Write("ca.crt", "CLUSTER-CA");
  dir.Write("namespace", "velmora");
  setenv("KUBERNETES_SERVICE_HOST", "fd00::1", 1);
  setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  auto cfg = kube::InClusterConfig(dir.Path().string());
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(summary(*cfg), "https fd00::1 443 [] ca=CLUSTER-CA insecure=0 sn= cert= key= token=s3cr3t-t0ken basic=: ns=velmora");
  EXPECT_EQ(cfg->HostHeader(), "[fd00::1]");

  auto noToken = kube::InClusterConfig((dir.Path() / "none").string());
  ASSERT_FALSE(noToken.has_value());
  EXPECT_THAT(noToken.error().Message(), HasSubstr("unable to read the service account token"));

  unsetenv("KUBERNETES_SERVICE_HOST");
  auto outside = kube::LoadRestConfig("");
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error().Message(), HasSubstr("KUBERNETES_SERVICE_HOST"));
  unsetenv("KUBERNETES_SERVICE_PORT");
}

}  // namespace
}  // namespace kubetest
