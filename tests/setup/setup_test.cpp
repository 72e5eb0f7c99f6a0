// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup` and `setup gen` run as the operator runs them, with their outputs
// checked by independent readers: Python's zipfile and yaml, and openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ProcessResult;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kOpenSSL = "/usr/bin/openssl";
const std::string kSetupError = "velctl encountered an error: command setup error: ";
const std::string kGenError = "velctl encountered an error: command gen error: ";
constexpr const char* kSetupDone =
    "has been created. It contains the certificates needed to start a Velmora controller.\n"
    "Platform specific YAML files can be generated using the \"velctl setup gen\" command.\n";

unsigned mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs a Python program with the given arguments; its output is the result.
ProcessResult python(const std::string& program, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{kPython, "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv);
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    kubeconfig_ = dir_ / "kubeconfig";
    std::ofstream(kubeconfig_) << "apiVersion: v1\nkind: Config\n";
  }

  // velctl with VELMORA_HOME in the test's directory, KUBECONFIG naming the
  // test's kube config and no Docker endpoint, changed by `env`.
  enum class Measure { nothing, peakMemory };
  ProcessResult velctl(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                       Measure measure = Measure::nothing) {
    std::map<std::string, std::string> full{{"VELMORA_HOME", home_.string()},
                                            {"KUBECONFIG", kubeconfig_.string()},
                                            {"DOCKER_HOST", "unix://" + (dir_ / "no-docker.sock").string()},
                                            {"DOCKER_API_VERSION", ""},
                                            {"DOCKER_TLS_VERIFY", ""},
                                            {"DOCKER_CERT_PATH", ""}};
    for (auto& [k, v] : env) full[k] = v;
    args.insert(args.begin(), kVelctl);
    if (measure == Measure::peakMemory) return testsupport::RunMeasured(args, full);
    return testsupport::Run(args, full);
  }

  // A successful setup of `cluster` with the bundle at `bundle`.
  void setup(const std::string& cluster, const fs::path& bundle, std::vector<std::string> platform) {
    std::vector<std::string> args{"setup", "--cluster=" + cluster, "--output=" + bundle.string()};
    args.insert(args.end(), platform.begin(), platform.end());
    auto r = velctl(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  fs::path configFile(const std::string& cluster) const { return home_ / (cluster + ".yaml"); }

  // The bundle's entries written out to a directory; returns their names in
  // archive order, one a line.
  std::string unpack(const fs::path& bundle, const fs::path& into) {
    auto r = python(
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    open(os.path.join(sys.argv[2], i.filename), 'wb').write(z.read(i))\n"
        "    print(i.filename)\n",
        {bundle.string(), into.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  testsupport::TempDir tmp_{"setup_test"};
  fs::path dir_ = tmp_.Path(), home_, kubeconfig_;
};

// The certificate's text as openssl prints it.
std::string certText(const fs::path& pem) {
  auto r = testsupport::Run({kOpenSSL, "x509", "-noout", "-text", "-in", pem.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string verify(const fs::path& ca, const fs::path& cert) {
  auto r = testsupport::Run({kOpenSSL, "verify", "-CAfile", ca.string(), cert.string()});
  return r.out + r.err;
}

TEST_F(Setup, KubernetesBundleCertificatesAndConfiguration) {
  fs::path bundle = dir_ / "b.zip";
  // List separators around a single path are dropped.
  auto r = velctl({"setup", "--kubernetes", "--cluster=prod", "--output=" + bundle.string()},
                  {{"KUBECONFIG", "::" + kubeconfig_.string() + ":"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The bundle file \"" + bundle.string() + "\" " + kSetupDone);
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(mode(bundle), 0600u);
  EXPECT_EQ(mode(configFile("prod")), 0600u);
  EXPECT_EQ(mode(home_), 0755u);

  fs::path files = dir_ / "unpacked";
  fs::create_directory(files);
  EXPECT_EQ(unpack(bundle, files), "ca.crt\nca.key\nsrv.crt\nsrv.key\n");
  EXPECT_THAT(testsupport::ReadFile(files / "ca.key"), StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_THAT(testsupport::ReadFile(files / "srv.key"), StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_EQ(verify(files / "ca.crt", files / "srv.crt"), files.string() + "/srv.crt: OK\n");
  std::string server = certText(files / "srv.crt");
  EXPECT_THAT(server, HasSubstr("Subject: CN = server.prod\n"));
  EXPECT_THAT(server, HasSubstr("TLS Web Server Authentication\n"));
  EXPECT_THAT(server, Not(HasSubstr("Client Authentication")));
  EXPECT_THAT(certText(files / "ca.crt"), HasSubstr("CA:TRUE"));
  // The authority's key is the one that signed the certificates.
  auto pub = testsupport::Run({kOpenSSL, "pkey", "-pubout", "-in", (files / "ca.key").string()});
  auto caPub = testsupport::Run({kOpenSSL, "x509", "-noout", "-pubkey", "-in", (files / "ca.crt").string()});
  EXPECT_EQ(pub.out, caPub.out);

  // The configuration file, read by another YAML reader; the client
  // certificate in it is issued by the bundle's authority.
  auto yaml = python(
      "import sys, yaml\n"
      "c = yaml.safe_load(open(sys.argv[1]))\n"
      "print(sorted(c), c['cluster_name'], c['kubernetes'])\n"
      "open(sys.argv[2], 'w').write(c['tls']['cert'])\n"
      "print(c['tls']['ca'] == open(sys.argv[3]).read(), c['tls']['key'].startswith('-----BEGIN EC PRIVATE KEY'))\n",
      {configFile("prod").string(), (files / "client.crt").string(), (files / "ca.crt").string()});
  EXPECT_EQ(yaml.out, "['cluster_name', 'kubernetes', 'tls'] prod {'config_path': '" + kubeconfig_.string() +
                          "', 'namespace': 'velmora', 'forwarded_port': 55055}\nTrue True\n")
      << yaml.err;
  EXPECT_EQ(verify(files / "ca.crt", files / "client.crt"), files.string() + "/client.crt: OK\n");
  std::string client = certText(files / "client.crt");
  EXPECT_THAT(client, HasSubstr("Subject: CN = client.prod\n"));
  EXPECT_THAT(client, HasSubstr("TLS Web Client Authentication\n"));
  EXPECT_THAT(client, Not(HasSubstr("Server Authentication")));
}

TEST_F(Setup, SwarmHostsAreSplitAsTyped) {
  setup("default", dir_ / "b.zip", {"--swarm.hosts=a,,b", "--swarm.port=55056"});
  auto yaml = python("import sys, yaml\nc = yaml.safe_load(open(sys.argv[1]))\nprint(sorted(c), c['swarm'])\n",
                     {configFile("default").string()});
  EXPECT_EQ(yaml.out, "['cluster_name', 'swarm', 'tls'] {'hosts': ['a', '', 'b'], 'port': 55056}\n") << yaml.err;
}

TEST_F(Setup, OutputPathIsExpandedButShownAsTyped) {
  auto r = velctl({"setup", "--swarm.hosts=h", "--output=$OUT_DIR/b.zip"}, {{"OUT_DIR", dir_.string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("The bundle file \"$OUT_DIR/b.zip\" ") + kSetupDone);
  EXPECT_EQ(mode(dir_ / "b.zip"), 0600u);
}

TEST_F(Setup, ValidationFailuresWriteNothing) {
  std::string missing = (dir_ / "missing").string();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{"--kubernetes", "--swarm.hosts=a"}, {}, "swarm and kubernetes cannot be selected at the same time"},
      {{"--kubernetes"},
       {{"KUBECONFIG", "/a:/b"}},
       "specifying multiple kube config files is not supported, KUBECONFIG: \"/a:/b\""},
      {{"--kubernetes.kubeconfig=/x:/y"}, {}, "specifying multiple kube config files is not supported, KUBECONFIG: \"/x:/y\""},
      {{"--kubernetes.kubeconfig=" + missing},
       {},
       "unable to detect kube config file: stat " + missing + ": no such file or directory"},
      {{"--kubernetes"}, {{"KUBECONFIG", missing}}, "unable to detect kube config file: stat " + missing + ": no such file or directory"},
      {{"--kubernetes.namespace="}, {}, "missing a kubernetes namespace"},
      {{"--kubernetes.forwardedport=0"}, {}, "missing kubernetes forwarded port"},
      {{"--swarm"}, {}, "missing swarm API hosts"},
      {{"--swarm.port=1"}, {}, "missing swarm API hosts"},
      {{"--kubernetes.forwardedport=70000"}, {}, "invalid kubernetes forwarded port 70000: must be between 1 and 65535"},
      {{"--swarm.hosts=a", "--swarm.port=70000"}, {}, "invalid swarm port 70000: must be between 1 and 65535"},
      {{"--swarm.hosts=a", "--swarm.port=-1"}, {}, "invalid swarm port -1: must be between 1 and 65535"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"setup", "--output=" + (dir_ / "b.zip").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velctl(args, c.env);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kSetupError + "unable to validate setup configuration: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "b.zip"));
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(Setup, KubeConfigDefaultsToTheAccountsHomeDirectory) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  std::string expected = std::string(pw->pw_dir) + "/.kube/config";
  auto r = velctl({"setup", "--kubernetes", "--output=" + (dir_ / "b.zip").string()}, {{"KUBECONFIG", ""}});
  if (fs::exists(expected)) {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(testsupport::ReadFile(configFile("default")), HasSubstr("config_path: " + expected + "\n"));
  } else {
    EXPECT_EQ(r.err, kSetupError + "unable to validate setup configuration: unable to detect kube "
                                                  "config file: stat " + expected + ": no such file or directory\n");
  }
}

TEST_F(Setup, ExistingInstallationNeedsForce) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  const std::string firstBundle = testsupport::ReadFile(bundle), firstConfig = testsupport::ReadFile(configFile("prod"));
  const std::string exists = kSetupError +
                             "an installation with the same name already exists, disconnect the cluster or use --force\n";

  // The existing-installation check comes before --onpremise.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--onpremise"}}) {
    std::vector<std::string> args{"setup", "--cluster=prod", "--swarm.hosts=h", "--output=" + bundle.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = velctl(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, exists);
  }
  EXPECT_EQ(testsupport::ReadFile(bundle), firstBundle);
  EXPECT_EQ(testsupport::ReadFile(configFile("prod")), firstConfig);

  auto onPremise = velctl({"setup", "--cluster=prod", "--force", "--onpremise", "--output=" + bundle.string()});
  EXPECT_EQ(onPremise.status, 0) << onPremise.err;
  EXPECT_THAT(onPremise.out, StartsWith("Setup does not support on premise installations. Please follow manual "
                                        "install instructions at https://"));
  EXPECT_THAT(onPremise.out, testing::EndsWith(".\n"));
  EXPECT_EQ(std::count(onPremise.out.begin(), onPremise.out.end(), '\n'), 1);
  EXPECT_EQ(testsupport::ReadFile(bundle), firstBundle);

  auto forced = velctl({"setup", "--cluster=prod", "--force", "--kubernetes", "--output=" + bundle.string()});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(testsupport::ReadFile(bundle), firstBundle);
  std::string config = testsupport::ReadFile(configFile("prod"));
  EXPECT_THAT(config, HasSubstr("kubernetes:"));
  EXPECT_THAT(config, Not(HasSubstr("swarm:")));  // written whole, not merged
}

TEST_F(Setup, BundleIsReplacedWholeAndNeverLeftHalfWritten) {
  fs::path bundle = dir_ / "b.zip";
  std::ofstream(bundle) << std::string(100000, 'x');
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  setup("default", bundle, {"--swarm.hosts=h"});
  EXPECT_EQ(mode(bundle), 0600u);
  EXPECT_EQ(unpack(bundle, dir_), "ca.crt\nca.key\nsrv.crt\nsrv.key\n");

  // A directory in the way fails before anything is generated or written.
  fs::create_directory(dir_ / "d.zip");
  auto r = velctl({"setup", "--cluster=other", "--swarm.hosts=h", "--output=" + (dir_ / "d.zip").string()});
  EXPECT_EQ(r.err, kSetupError + "unable to store bundle: unable to create bundle file: open " +
                       (dir_ / "d.zip").string() + ": is a directory\n");
  auto missingDir = velctl({"setup", "--cluster=other", "--swarm.hosts=h", "--output=" + (dir_ / "no/b.zip").string()});
  EXPECT_EQ(missingDir.err, kSetupError + "unable to store bundle: unable to create bundle file: open " +
                                (dir_ / "no/b.zip").string() + ": no such file or directory\n");
  auto empty = velctl({"setup", "--cluster=other", "--swarm.hosts=h", "--output="});
  EXPECT_EQ(empty.err, kSetupError + "unable to store bundle: unable to create bundle file: open : no such file or directory\n");
  EXPECT_FALSE(fs::exists(configFile("other")));
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("tmp")));
}

TEST_F(Setup, GenWithoutPlatformFailsOnTheConfigurationFile) {
  fs::path bundle = dir_ / "b.zip";
  setup("bare", bundle, {});
  std::string config = testsupport::ReadFile(configFile("bare"));
  EXPECT_THAT(config, Not(HasSubstr("kubernetes")));
  EXPECT_THAT(config, Not(HasSubstr("swarm")));
  auto r = velctl({"setup", "gen", "--cluster=bare", "--bundle=" + bundle.string(), "--controllers=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kGenError +
                       "no valid cluster configuration found for cluster \"bare\": invalidation configuration: "
                       "missing valid platform\n");
}

TEST_F(Setup, GenKubernetes) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--kubernetes", "--kubernetes.namespace=ns1"});
  auto r = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(), "--controllers=3", "--proxies=2",
                   "--log.level=DEBUG"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Additional information can be found at: https://"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  auto check = testsupport::Run(
      {kPython, "-c",
       "import sys, yaml, base64\n"
       "docs = [d for d in yaml.safe_load_all(sys.stdin) if d]\n"
       "by = {(d['kind'], d['metadata']['name']): d for d in docs}\n"
       "print([d['kind'] for d in docs][:6])\n"
       "print(by[('Namespace', 'ns1')]['kind'])\n"
       "print(by[('StatefulSet', 'prod-controller')]['spec']['replicas'], "
       "by[('Deployment', 'prod-proxy')]['spec']['replicas'])\n"
       "print(base64.b64decode(by[('Secret', 'prod-mtls')]['data']['bundle.zip']) == open(sys.argv[1], 'rb').read())\n"
       "print([a for a in by[('StatefulSet', 'prod-controller')]['spec']['template']['spec']['containers'][0]['command'] "
       "if a.startswith('--log.') or a.startswith('--discovery.dns.bootstrap')])\n"
       "print({d['metadata'].get('namespace') for d in docs if d['kind'] not in ('Namespace', "
       "'CustomResourceDefinition', 'ClusterRole', 'ClusterRoleBinding')})\n",
       bundle.string()},
      {}, r.out);
  EXPECT_EQ(check.out,
            "['CustomResourceDefinition', 'CustomResourceDefinition', 'CustomResourceDefinition', "
            "'CustomResourceDefinition', 'CustomResourceDefinition', 'Namespace']\n"
            "Namespace\n"
            "3 2\n"
            "True\n"
            "['--discovery.dns.bootstrapexpected=3', '--log.level=DEBUG', '--log.filepath=', '--log.format=']\n"
            "{'ns1'}\n")
      << check.err;
}

TEST_F(Setup, GenSwarmWithGivenNodes) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  std::vector<std::string> base{"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(),
                                "--swarm.assetspath=" + (dir_ / "assets").string()};

  auto args = base;
  args.insert(args.end(), {"--controllers=2", "--swarm.nodes=n1,n2,n3"});
  auto controllers = velctl(args);
  ASSERT_EQ(controllers.status, 0) << controllers.err;
  auto check = testsupport::Run(
      {kPython, "-c",
       "import sys, yaml\n"
       "d = yaml.safe_load(sys.stdin)\n"
       "s = d['services']\n"
       "print(sorted(s))\n"
       "print([s[n]['deploy']['placement']['constraints'] for n in ('controller-0', 'controller-1')])\n"
       "print(d['secrets']['bundle']['file'] == sys.argv[1])\n",
       bundle.string()},
      {}, controllers.out);
  EXPECT_EQ(check.out,
            "['api-proxies', 'controller-0', 'controller-1']\n"
            "[['node.id == n1'], ['node.id == n2']]\n"
            "True\n")
      << check.err;
  EXPECT_FALSE(fs::exists(dir_ / "assets"));  // no UCP bundle, nothing imported

  args = base;
  args.insert(args.end(), {"--proxies=3", "--swarm.nodes=n1"});
  auto proxies = velctl(args);
  ASSERT_EQ(proxies.status, 0) << proxies.err;
  check = testsupport::Run(
      {kPython, "-c", "import sys, yaml\nprint(yaml.safe_load(sys.stdin)['services']['proxies']['deploy']['replicas'])\n"},
      {}, proxies.out);
  EXPECT_EQ(check.out, "3\n") << check.err;
}

TEST_F(Setup, GenFailuresLeaveTheOutputEmpty) {
  fs::path bundle = dir_ / "b.zip";
  setup("kube", bundle, {"--kubernetes"});
  setup("swarm", bundle, {"--swarm.hosts=h"});
  std::string b = "--bundle=" + bundle.string();
  std::string assets = "--swarm.assetspath=" + (dir_ / "assets").string();
  std::string missing = (dir_ / "missing.zip").string();
  const std::string invalid = "unable to validate setup configuration: ";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the start of the error
  } cases[] = {
      {{"--cluster=nope", b, "--controllers=1"},
       "no valid cluster configuration found for cluster \"nope\": configuration file does not exist at \"" +
           (home_ / "nope.yaml").string() + "\": stat "},
      {{"--cluster=kube", b, "--controllers=1"}, "controllers and proxies must both be given"},
      {{"--cluster=kube", "--bundle=", "--controllers=1", "--proxies=1"}, invalid + "a bundle is required"},
      {{"--cluster=kube", "--bundle=" + missing, "--controllers=1", "--proxies=1"},
       "unable to read bundle: open " + missing + ": no such file or directory"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a", "--controllers=1", "--proxies=1"},
       "controllers and proxies cannot be given at the same time"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a"}, "either controller or proxies must be given"},
      {{"--cluster=swarm", b, "--swarm.nodes=a,b,c", "--controllers=1"}, invalid + "assets path is required"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a,b", "--controllers=3"},
       invalid + "the number of swarm managers nodes must be greater or equal to the number of controllers required"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a", "--swarm.ucpbundle=u.zip", "--controllers=2"},
       invalid + "the number of swarm workers nodes must be greater or equal to the number of controllers required"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a", "--swarm.ucpbundle=u.zip", "--swarm.allowmanagers",
        "--controllers=2"},
       invalid + "the number of swarm  nodes must be greater or equal to the number of controllers required"},
      {{"--cluster=swarm", b, assets, "--swarm.nodes=a", "--swarm.ucpbundle=" + missing, "--controllers=1"},
       "unable to prepare UCP bundle: unable to read bundle content: open " + missing},
      // Without nodes the daemon is asked, and here there is none.
      {{"--cluster=swarm", b, "--proxies=1"}, "could not detect swarm manager nodes: unable to find manager nodes: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"setup", "gen"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velctl(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, StartsWith(kGenError + c.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A Docker daemon on a Unix socket that answers the version probe and the
// node listing, and notes the role each listing asked for.
// Answers node listings with the IDs given for each role, or with the
// content of a file when a role is given a file name.
class FakeDocker {
 public:
  FakeDocker(const fs::path& dir, const std::string& nodesByRole) : socket_(dir / "docker.sock"), log_(dir / "roles") {
    std::string program =
        "import sys, json, socketserver, http.server, urllib.parse\n"
        "nodes = json.loads(sys.argv[3])\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    protocol_version = 'HTTP/1.1'\n"
        "    def log_message(self, *a): pass\n"
        "    def address_string(self): return 'local'\n"
        "    def do_GET(self):\n"
        "        u = urllib.parse.urlparse(self.path)\n"
        "        body = b'OK'\n"
        "        status = 200\n"
        "        if u.path.endswith('/nodes'):\n"
        "            role = json.loads(urllib.parse.parse_qs(u.query)['filters'][0])['role'][0]\n"
        "            open(sys.argv[2], 'a').write(repr(role) + '\\n')\n"
        "            v = nodes.get(role, [])\n"
        "            if isinstance(v, dict): status, v = v['status'], v['file']\n"
        "            body = open(v, 'rb').read() if isinstance(v, str) else json.dumps([{'ID': i} for i in v]).encode()\n"
        "        self.send_response(status)\n"
        "        self.send_header('API-Version', '1.41')\n"
        "        self.send_header('Content-Type', 'application/json')\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "class S(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):\n"
        "    daemon_threads = True\n"
        "    def get_request(self):\n"
        "        conn, _ = self.socket.accept()\n"
        "        return conn, ('local', 0)\n"
        "S(sys.argv[1], H).serve_forever()\n";
    std::vector<std::string> argv{kPython, "-c", program, socket_.string(), log_.string(), nodesByRole};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, kPython, nullptr, nullptr, args.data(), environ), 0);
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeDocker() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The server leaves its socket behind; the next one binds the same path.
    std::error_code ec;
    fs::remove(socket_, ec);
  }
  std::string host() const { return "unix://" + socket_.string(); }
  std::string roles() const { return testsupport::ReadFile(log_); }

 private:
  fs::path socket_, log_;
  pid_t pid_ = 0;
};

TEST_F(Setup, GenSwarmDetectsNodesThroughTheDockerAPI) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  FakeDocker docker(dir_, R"({"manager": ["m1", "m2"], "worker": ["w1"], "": ["m1", "m2", "w1"]})");
  ASSERT_TRUE(fs::exists(dir_ / "docker.sock"));
  std::map<std::string, std::string> env{{"DOCKER_HOST", docker.host()}};
  std::string b = "--bundle=" + bundle.string();

  // The detected managers fill the placement; the assets path defaults.
  auto r = velctl({"setup", "gen", "--cluster=prod", b, "--controllers=2"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("node.id == m1"));
  EXPECT_THAT(r.out, HasSubstr("node.id == m2"));

  auto shortage = velctl({"setup", "gen", "--cluster=prod", b, "--controllers=3"}, env);
  EXPECT_EQ(shortage.err, kGenError +
                              "unable to validate setup configuration: the number of swarm managers nodes must be "
                              "greater or equal to the number of controllers required\n");

  // With a UCP bundle the workers are asked for, or every node when managers
  // are allowed; the import itself fails here on the missing bundle.
  std::string ucp = "--swarm.ucpbundle=" + (dir_ / "ucp.zip").string();
  auto workers = velctl({"setup", "gen", "--cluster=prod", b, ucp, "--controllers=1"}, env);
  EXPECT_THAT(workers.err, HasSubstr("unable to prepare UCP bundle: unable to read bundle content: "));
  auto all = velctl({"setup", "gen", "--cluster=prod", b, ucp, "--swarm.allowmanagers", "--controllers=3"}, env);
  EXPECT_THAT(all.err, HasSubstr("unable to prepare UCP bundle: "));
  EXPECT_EQ(docker.roles(), "'manager'\n'manager'\n'worker'\n''\n");

  // No default assets directory is left in the working directory: the
  // failing imports above never got to write.
  EXPECT_FALSE(fs::exists("assets"));
}

// A node listing of several MiB is read as a stream: velctl's peak memory
// stays within a small multiple of the body, and the first nodes are used.
TEST_F(Setup, GenSwarmReadsALargeNodeListingInBoundedMemory) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  struct Case {
    const char* name;
    std::string node;  // every node after the first two
  } cases[] = {
      {"full nodes", R"({"ID":"xk2v9m4q1p7z3abcdefghijkl","Version":{"Index":42},"Spec":{"Role":"manager",)"
                     R"("Availability":"active","Labels":{}},"Description":{"Hostname":"node","Platform":)"
                     R"({"Architecture":"x86_64","OS":"linux"}},"Status":{"State":"ready","Addr":"10.0.0.9"}})"},
      // Millions of nodes at three bytes each: what each node costs after
      // the parse dominates.
      {"empty nodes", "{}"},
  };
  for (const Case& c : cases) {
    std::string body = R"([{"ID":"m1"},{"ID":"m2"})";
    while (body.size() < (size_t{8} << 20)) body += "," + c.node;
    body += "]";
    testsupport::WriteFile(dir_ / "managers.json", body);
    FakeDocker docker(dir_, R"({"manager": ")" + (dir_ / "managers.json").string() + "\"}");
    auto r = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(), "--controllers=2"},
                    {{"DOCKER_HOST", docker.host()}}, Measure::peakMemory);
    std::printf("[ measured ] %s: node listing of %zu MiB, peak RSS %ld MiB\n", c.name, body.size() >> 20,
                r.peakKiB >> 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("node.id == m1"));
    EXPECT_THAT(r.out, HasSubstr("node.id == m2"));
    EXPECT_GT(r.peakKiB, 0);
    if (testsupport::MemoryBoundsHold()) {
      EXPECT_LT(r.peakKiB, static_cast<long>(4 * body.size() / 1024 + (64 << 10))) << c.name;
    }
  }
}

// An error answer of many MiB: only its start is read, and the daemon's
// message at its head is told on one line, in bounded memory.
TEST_F(Setup, GenSwarmReadsALargeErrorAnswerInBoundedMemory) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  std::string body = R"({"message":"This node is not a swarm manager.","pad":[)";
  while (body.size() < (size_t{8} << 20)) body += "{},";
  body += "{}]}";
  testsupport::WriteFile(dir_ / "error.json", body);
  FakeDocker docker(dir_, R"({"manager": {"status": 503, "file": ")" + (dir_ / "error.json").string() + "\"}}");
  auto r = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(), "--controllers=2"},
                  {{"DOCKER_HOST", docker.host()}}, Measure::peakMemory);
  std::printf("[ measured ] error answer of %zu MiB: peak RSS %ld MiB\n", body.size() >> 20, r.peakKiB >> 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, EndsWith("unable to find manager nodes: Error response from daemon: This node is not a swarm "
                              "manager.\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 1000);
  EXPECT_GT(r.peakKiB, 0);
  if (testsupport::MemoryBoundsHold()) {
    EXPECT_LT(r.peakKiB, 64 << 10);
  }
}

TEST_F(Setup, GenSwarmImportsAUCPBundle) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  fs::path ucp = dir_ / "ucp.zip";
  auto made = python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('env.sh', 'export DOCKER_TLS_VERIFY=1\\nexport DOCKER_HOST=tcp://ucp.example:443\\n')\n"
      "    for n in ('ca.pem', 'cert.pem', 'key.pem'): z.writestr(n, n.upper())\n",
      {ucp.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  fs::path assets = dir_ / "assets";
  auto r = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(), "--controllers=1",
                   "--swarm.nodes=n1", "--swarm.ucpbundle=" + ucp.string(), "--swarm.assetspath=" + assets.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("UCP support is enabled on this cluster. Endpoint is \"tcp://ucp.example:443\"\n"
                                "Additional information can be found at: "));
  EXPECT_EQ(testsupport::ReadFile(assets / "key.pem"), "KEY.PEM");
  auto check = testsupport::Run(
      {kPython, "-c",
       "import sys, yaml\n"
       "d = yaml.safe_load(sys.stdin)\n"
       "print(sorted(d['secrets']))\n"
       "print([c for c in d['services']['controller-0']['command'] if 'swarm.' in c])\n"},
      {}, r.out);
  EXPECT_EQ(check.out,
            "['bundle', 'ucp-ca.pem', 'ucp-cert.pem', 'ucp-key.pem']\n"
            "['--jointoken.swarm.prefix=prod', '--jointoken.swarm.certpath=/var/run/ucp', "
            "'--jointoken.swarm.endpoint=tcp://ucp.example:443']\n")
      << check.err;
}

}  // namespace

// Small bundles whose entries unpack into hundreds of MiB: the import stops
// at the entry limit (deflate) or refuses the method (bzip2), writes no
// asset, and velctl's peak memory stays far below what unpacking would take.
TEST_F(Setup, GenRefusesUCPBundleBombs) {
  fs::path bundle = dir_ / "b.zip";
  setup("prod", bundle, {"--swarm.hosts=h"});
  struct Case {
    const char* method;
    int mib;
    std::string entry;
    std::string error;
  } cases[] = {
      // The directory declares the bomb's real size, refused up front, then
      // only a few bytes (below), so that only the data tells.
      {"ZIP_DEFLATED", 64, "env.sh",
       "unable to read env.sh file in UCP bundle: unable to read compressed file \"env.sh\": entry exceeds the limit "
       "of 16 MiB (16777216 bytes)"},
      {"ZIP_DEFLATED", -64, "env.sh",
       "unable to read env.sh file in UCP bundle: unable to read compressed file \"env.sh\": entry exceeds the limit "
       "of 16 MiB (16777216 bytes)"},
      {"ZIP_DEFLATED", 17, "ca.pem",
       "unable to read ca: unable to read compressed file \"ca.pem\": entry exceeds the limit of 16 MiB (16777216 "
       "bytes)"},
      {"ZIP_BZIP2", 32, "env.sh",
       "unable to read env.sh file in UCP bundle: unable to open compressed file \"env.sh\": compression method bzip "
       "is not supported (only stored and deflate are)"},
  };
  fs::path assets = dir_ / "assets";
  for (const Case& c : cases) {
    fs::path ucp = dir_ / "bomb.zip";
    // The bomb entry is a DOCKER_HOST line followed by zeros, written in
    // chunks; the other entries are small. A negative size asks for a
    // directory that understates the bomb's size.
    auto made = python(
        "import sys, struct, zipfile\n"
        "method, mib, bomb = getattr(zipfile, sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
        "    for n in ('env.sh', 'ca.pem', 'cert.pem', 'key.pem'):\n"
        "        if n != bomb:\n"
        "            z.writestr(n, 'export DOCKER_HOST=tcp://u:443\\n' if n == 'env.sh' else n)\n"
        "            continue\n"
        "        with z.open(n, 'w') as f:\n"
        "            f.write(b'export DOCKER_HOST=tcp://u:443\\n')\n"
        "            chunk = bytes(1 << 20)\n"
        "            for _ in range(abs(mib)): f.write(chunk)\n"
        "if mib < 0:\n"
        "    b = bytearray(open(sys.argv[1], 'rb').read())\n"
        "    for sig, at, name in ((b'PK\\x03\\x04', 22, 26), (b'PK\\x01\\x02', 24, 28)):\n"
        "        i = b.find(sig)\n"
        "        while i >= 0:\n"
        "            size = struct.unpack_from('<H', b, i + name)[0]\n"
        "            start = i + name + (4 if sig[2] == 3 else 18)\n"
        "            if b[start:start + size] == bomb.encode():\n"
        "                struct.pack_into('<I', b, i + at, 100)\n"
        "            i = b.find(sig, i + 4)\n"
        "    open(sys.argv[1], 'wb').write(b)\n",
        {ucp.string(), c.method, std::to_string(c.mib), c.entry});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_LT(fs::file_size(ucp), 1u << 20);
    auto r = velctl({"setup", "gen", "--cluster=prod", "--bundle=" + bundle.string(), "--controllers=1",
                     "--swarm.nodes=n1", "--swarm.ucpbundle=" + ucp.string(), "--swarm.assetspath=" + assets.string()},
                    {}, Measure::peakMemory);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kGenError + "unable to prepare UCP bundle: " + c.error + "\n");
    if (testsupport::MemoryBoundsHold()) {
      EXPECT_LT(r.peakKiB, 256 << 10) << c.error;
    }
    std::printf("[ measured ] %s bomb of %d MiB (%ju bytes, size %s): peak RSS %ld MiB\n", c.method, std::abs(c.mib),
                static_cast<uintmax_t>(fs::file_size(ucp)), c.mib < 0 ? "understated" : "declared", r.peakKiB >> 10);
    EXPECT_FALSE(fs::exists(assets));
  }
}
