// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cluster/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/pathutil.h"
#include "tls/pki.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testsupport::TempDir;

std::string block(const std::string& type) {
  return "-----BEGIN " + type + "-----\nAAAA\n-----END " + type + "-----\n";
}

cluster::Config validConfig() {
  cluster::Config c;
  c.ClusterName = "alpha";
  c.TLS = cluster::TLSConfig{block("CERTIFICATE"), block("EC PRIVATE KEY"), block("CERTIFICATE")};
  c.Swarm = cluster::SwarmConfig{{"10.0.0.1"}, 55055};
  return c;
}

TEST(ConfigPathTest, HomeVariableThenAccountHome) {
  ::setenv("VELMORA_HOME", "/srv/velmora/", 1);
  auto p = cluster::ConfigPath("prod");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "/srv/velmora/prod.yaml");

  ::setenv("VELMORA_HOME", "", 1);  // empty counts as unset
  auto home = base::pathutil::HomeDir();
  ASSERT_TRUE(home);
  p = cluster::ConfigPath("prod");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, *home + "/.config/velmora/prod.yaml");
  ::unsetenv("VELMORA_HOME");
}

TEST(ValidateTest, FirstFailingCheckWins) {
  struct Case {
    const char* name;
    void (*edit)(cluster::Config&);
    const char* want;  // empty: valid
  } cases[] = {
      {"valid swarm", [](cluster::Config&) {}, ""},
      {"no name", [](cluster::Config& c) { c.ClusterName.clear(); c.TLS.reset(); }, "missing cluster name"},
      {"no tls", [](cluster::Config& c) { c.TLS.reset(); c.Swarm.reset(); }, "missing tls configuration"},
      {"ec key", [](cluster::Config& c) { c.TLS->Key = block("EC PRIVATE KEY"); }, ""},
      {"rsa key", [](cluster::Config& c) { c.TLS->Key = block("RSA PRIVATE KEY"); }, ""},
      {"pkcs8 key", [](cluster::Config& c) { c.TLS->Key = block("PRIVATE KEY"); }, ""},
      {"text before block", [](cluster::Config& c) { c.TLS->Cert = "issued by ops\n" + block("CERTIFICATE"); }, ""},
      {"trusted cert", [](cluster::Config& c) { c.TLS->Cert = block("TRUSTED CERTIFICATE"); },
       "invalid tls client certificate"},
      {"cert without block", [](cluster::Config& c) { c.TLS->Cert = "CERTIFICATE"; }, "invalid tls client certificate"},
      {"only the first block counts",
       [](cluster::Config& c) { c.TLS->Cert = block("EC PRIVATE KEY") + block("CERTIFICATE"); },
       "invalid tls client certificate"},
      {"short key type", [](cluster::Config& c) { c.TLS->Key = block("PRIVATE KE"); }, "invalid tls client private key"},
      {"key is a cert", [](cluster::Config& c) { c.TLS->Key = block("CERTIFICATE"); }, "invalid tls client private key"},
      {"broken base64 is no block", [](cluster::Config& c) { c.TLS->Key = "-----BEGIN EC PRIVATE KEY-----\n%%%\n-----END EC PRIVATE KEY-----\n"; },
       "invalid tls client private key"},
      {"bad ca", [](cluster::Config& c) { c.TLS->CA = ""; }, "invalid tls ca certificate"},
      {"no platform", [](cluster::Config& c) { c.Swarm.reset(); }, "missing valid platform"},
      {"no namespace", [](cluster::Config& c) { c.Kubernetes.emplace(); }, "missing kubernetes namespace"},
      {"no hosts", [](cluster::Config& c) { c.Swarm->Hosts.clear(); }, "missing swarm hosts"},
      {"both sections", [](cluster::Config& c) { c.Kubernetes = cluster::KubernetesConfig{"", "velmora", 1}; }, ""},
      {"both, swarm invalid",
       [](cluster::Config& c) {
         c.Kubernetes = cluster::KubernetesConfig{"", "velmora", 1};
         c.Swarm->Hosts.clear();
       },
       "missing swarm hosts"},
  };
  for (const auto& c : cases) {
    cluster::Config config = validConfig();
    c.edit(config);
    base::Error err = config.Validate();
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
  }
}

TEST(APIAddrsTest, DialOrder) {
  cluster::Config c = validConfig();
  c.Swarm = cluster::SwarmConfig{{"10.0.0.1", "fd00::1", "[::1]", "node-a"}, 55055};
  EXPECT_EQ(c.APIAddrs(),
            (std::vector<std::string>{"10.0.0.1:55055", "[fd00::1]:55055", "[::1]:55055", "node-a:55055"}));
  EXPECT_FALSE(c.IsKubernetes());

  c.Kubernetes = cluster::KubernetesConfig{"/k", "velmora", 8443};
  EXPECT_EQ(c.APIAddrs(), (std::vector<std::string>{"127.0.0.1:8443"}));
  EXPECT_TRUE(c.IsKubernetes());

  c.Kubernetes.reset();
  c.Swarm.reset();
  EXPECT_TRUE(c.APIAddrs().empty());
}

TEST(EncodeTest, KeyOrderLiteralBlocksAndQuoting) {
  cluster::Config c;
  c.ClusterName = "alpha";
  c.TLS = cluster::TLSConfig{block("CERTIFICATE"), block("EC PRIVATE KEY"), block("CERTIFICATE")};
  c.Kubernetes = cluster::KubernetesConfig{"/home/u/.kube/config", "velmora", 55055};
  c.Swarm = cluster::SwarmConfig{{"10.0.0.1", "fd00::1"}, 2377};
  auto text = cluster::EncodeConfig(c);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            "cluster_name: alpha\n"
            "tls:\n"
            "  cert: |\n"
            "    -----BEGIN CERTIFICATE-----\n"
            "    AAAA\n"
            "    -----END CERTIFICATE-----\n"
            "  key: |\n"
            "    -----BEGIN EC PRIVATE KEY-----\n"
            "    AAAA\n"
            "    -----END EC PRIVATE KEY-----\n"
            "  ca: |\n"
            "    -----BEGIN CERTIFICATE-----\n"
            "    AAAA\n"
            "    -----END CERTIFICATE-----\n"
            "kubernetes:\n"
            "  config_path: /home/u/.kube/config\n"
            "  namespace: velmora\n"
            "  forwarded_port: 55055\n"
            "swarm:\n"
            "  hosts:\n"
            "  - 10.0.0.1\n"
            "  - fd00::1\n"
            "  port: 2377\n");

  // Absent TLS is written as null; texts that would read back as another type are quoted.
  cluster::Config odd;
  odd.ClusterName = "123";
  odd.Swarm = cluster::SwarmConfig{{"yes", "", "1:20"}, 0};
  text = cluster::EncodeConfig(odd);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "cluster_name: \"123\"\ntls: null\nswarm:\n  hosts:\n  - \"yes\"\n  - \"\"\n  - \"1:20\"\n  port: 0\n");
  auto back = cluster::DecodeConfig(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

TEST(EncodeTest, AwkwardTextsReadBackUnchanged) {
  // Texts a literal block cannot carry as they are fall back to another style;
  // whatever the style, the bytes must come back.
  for (std::string data : {"a\nb", "a\r\nb\r\n", "  indented\nx\n", "x\n\n\n", "tab\there \n", "\n", "# not a comment\n",
                           "key: value\n- item\n", "\xc3\xa9t\xc3\xa9\n"}) {
    cluster::Config c;
    c.ClusterName = data;
    c.TLS = cluster::TLSConfig{data, data, data};
    c.Swarm = cluster::SwarmConfig{{data}, 1};
    auto text = cluster::EncodeConfig(c);
    ASSERT_TRUE(text) << text.error().Message();
    auto back = cluster::DecodeConfig(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, c) << *text;
  }
}

TEST(DecodeTest, ShapesAndTypeErrors) {
  struct Case {
    const char* yaml;
    const char* wantErr;  // empty: decodes
  } cases[] = {
      {"cluster_name: a\nunknown: 1\nswarm:\n  hosts: [h]\n  port: 65535\n  extra: {x: 1}\n", ""},
      {"", ""},
      {"cluster_name: a\nswarm:\n  port: 65536\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `65536` into uint16"},
      {"cluster_name: a\nkubernetes:\n  forwarded_port: -1\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `-1` into uint16"},
      {"swarm:\n  port: \"80\"\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `80` into uint16"},
      {"swarm:\n  hosts: node-a\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `node-a` into []string"},
      {"just text", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into velctl.Config"},
      {"cluster_name: [a\n", "yaml: line 1: did not find expected ',' or ']'"},
  };
  for (const auto& c : cases) {
    auto got = cluster::DecodeConfig(c.yaml);
    if (*c.wantErr == '\0') {
      EXPECT_TRUE(got) << c.yaml << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.yaml;
      EXPECT_EQ(got.error().Message(), c.wantErr) << c.yaml;
    }
  }
  auto config = cluster::DecodeConfig("cluster_name: a\nswarm:\n  hosts: [h]\n  port: 65535\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Swarm->Port, 65535);

  // Anchors and aliases resolve; null sections stay absent.
  config = cluster::DecodeConfig("cluster_name: &n a\ntls: ~\nswarm:\n  hosts: [*n, b]\n");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_FALSE(config->TLS);
  EXPECT_EQ(config->Swarm->Hosts, (std::vector<std::string>{"a", "b"}));
}

class StoreTest : public ::testing::Test {
 protected:
  cluster::Config generated() {
    auto ca = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
    EXPECT_TRUE(ca);
    auto caCert = tls::GenerateCA(ca->signer, std::chrono::hours(1));
    EXPECT_TRUE(caCert);
    auto client = tls::GenerateCert(ca->signer, *caCert, std::chrono::hours(1), "client.alpha",
                                        {tls::ExtKeyUsage::ClientAuth});
    EXPECT_TRUE(client);
    cluster::Config c;
    c.ClusterName = "alpha";
    c.TLS = cluster::TLSConfig{client->certPEM, client->keyPEM, *caCert};
    c.Kubernetes = cluster::KubernetesConfig{"/home/u/.kube/config", "velmora", 55055};
    c.Swarm = cluster::SwarmConfig{{"10.0.0.1", "fd00::1", "node-a"}, 55055};
    return c;
  }
  TempDir dir;
};

TEST_F(StoreTest, RoundTripPermissionsAndIndependentReader) {
  cluster::Config c = generated();
  std::string path = (dir / "nested/velmora/alpha.yaml").string();
  ASSERT_FALSE(cluster::Store(c, path));

  struct stat st;
  ASSERT_EQ(::stat((dir / "nested/velmora").string().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto back = cluster::ReadConfig(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, c);

  // Another YAML reader sees the same keys and the same PEM bytes.
  std::string script = dir.Write("check.py",
                                 "import sys, yaml\n"
                                 "d = yaml.safe_load(open(sys.argv[1]))\n"
                                 "print(list(d), list(d['tls']), d['swarm']['hosts'], d['kubernetes']['forwarded_port'])\n"
                                 "sys.stdout.write(d['tls']['cert'] + d['tls']['key'] + d['tls']['ca'])\n");
  auto r = testsupport::RunShell("python3 " + script + " " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "['cluster_name', 'tls', 'kubernetes', 'swarm'] ['cert', 'key', 'ca'] "
                      "['10.0.0.1', 'fd00::1', 'node-a'] 55055\n" +
                          c.TLS->Cert + c.TLS->Key + c.TLS->CA);

  // A second store replaces the file whole and leaves no temporary behind.
  c.Swarm.reset();
  ASSERT_FALSE(cluster::Store(c, path));
  back = cluster::ReadConfig(path);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Swarm);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator((dir / "nested/velmora").string()), {}), 1);
}

TEST_F(StoreTest, Failures) {
  cluster::Config c = validConfig();
  std::string file = dir.Write("plain", "x");
  base::Error err = cluster::Store(c, file + "/sub/alpha.yaml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to create configuration path \"" + file + "/sub\": mkdir " + file +
                               ": not a directory");

  ::mkdir((dir / "taken.yaml").string().c_str(), 0755);
  err = cluster::Store(c, (dir / "taken.yaml").string());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("unable to open configuration file for writing \"" + (dir / "taken.yaml").string() +
                                        "\": "))
      << err.Message();

  auto missing = cluster::ReadConfig((dir / "none.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "configuration file does not exist at \"" + (dir / "none.yaml").string() +
                                           "\": stat " + (dir / "none.yaml").string() + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(base::ErrorTag::notExist));

  auto unreadable = cluster::ReadConfig((dir / "taken.yaml").string());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Message().starts_with("unable to read configuration file \"" +
                                                       (dir / "taken.yaml").string() + "\": "))
      << unreadable.error().Message();

  auto badPort = cluster::ReadConfig(dir.Write("port.yaml", "cluster_name: a\nswarm:\n  port: 99999\n"));
  ASSERT_FALSE(badPort);
  EXPECT_EQ(badPort.error().Message(),
            "invalid configuration format: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `99999` into uint16");

  auto invalid = cluster::ReadConfig(dir.Write("invalid.yaml", "cluster_name: a\nother: 1\n"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "invalidation configuration: missing tls configuration");
}

}  // namespace
