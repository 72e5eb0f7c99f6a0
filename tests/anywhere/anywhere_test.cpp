// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velctl in other roots than the one it was built on: an empty root (the
// binary and a few files), a Debian 11 root, roots whose name-service
// configuration names plug-ins, and one whose OpenSSL configuration would
// break OpenSSL if read. Each run is chrooted inside a private mount
// namespace over a throw-away layer, so that the cached roots stay as built.
// The controller, the fake Kubernetes API server and the DNS server run in
// the test, outside the root, on loopback addresses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fake_apiserver.h"
#include "support/devcontroller.h"
#include "support/dns_server.h"
#include "support/files.h"
#include "support/private_root.h"
#include "support/process.h"
#include "support/requirements.h"
#include "test_util.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;

// The port the controller pods declare, to which the fake API server forwards.
constexpr uint16_t kControllerPodPort = 55055;
constexpr const char* kCluster = "prod";
constexpr const char* kErrorPrefix = "velctl encountered an error: ";

// What a root is made of, below the test's own files.
enum class Base {
  empty,     // nothing at all
  host,      // the machine's own root (its glibc and name-service plug-ins)
  debian11,  // a Debian 11 minbase root (glibc 2.31), cached between runs
};

std::string baseName(Base base) {
  switch (base) {
    case Base::empty: return "empty";
    case Base::host: return "host";
    case Base::debian11: return "debian11";
  }
  return "?";
}

void PrintTo(Base base, std::ostream* os) { *os << baseName(base); }

// The cached Debian 11 root, built on first use; nothing when it cannot be
// had, with the reason.
struct Debian11 {
  std::string path;
  std::string why;
};
const Debian11& debian11() {
  static const Debian11 root = [] {
    Debian11 r;
    ProcessResult p = testsupport::Run({VELCTL_SOURCE_DIR "/tests/anywhere/ensure-debian11-root"});
    if (p.status == 0 && !p.out.empty()) {
      r.path = p.out.substr(0, p.out.find('\n'));
    } else {
      r.why = "no Debian 11 root (tests/anywhere/ensure-debian11-root): " + p.err;
    }
    return r;
  }();
  return root;
}

// Mounts the run's root at $dir/root and execs the rest of the arguments.
// The root is an overlay: on top a tmpfs layer for what the run writes,
// below it the test's files ($dir/files, copied to a tmpfs, as overlays do
// not stack a layer on the file system of another), then the base ($2, or
// nothing). The test's files are never written through the base: a path of
// the base may be an absolute link that would lead out of the root (Debian's
// /usr/lib/ssl/openssl.cnf is one). The velctl binary ($3) is bound over the
// empty /velctl of the files, and each host directory listed in $dir/binds
// over its directory there.
constexpr const char* kMountRoot = R"~(
set -e
dir=$1 base=$2 binary=$3
shift 3
mount -t tmpfs velctl-anywhere "$dir/layer"
mkdir "$dir/layer/files" "$dir/layer/upper" "$dir/layer/work"
cp -a "$dir/files/." "$dir/layer/files/"
lower=$dir/layer/files
if [ -n "$base" ]; then lower=$lower:$base; fi
mount -t overlay velctl-anywhere -o "lowerdir=$lower,upperdir=$dir/layer/upper,workdir=$dir/layer/work" "$dir/root"
mount --bind "$binary" "$dir/root/velctl"
while read -r inside outside; do
  mount --bind "$outside" "$dir/root$inside"
done < "$dir/binds"
exec "$@"
)~";

struct Root {
  Base base = Base::empty;
  std::map<std::string, std::string> files;  // path inside -> content
  std::map<std::string, std::string> binds;  // path inside -> host directory, writable
};

// How velctl is run in a root.
struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the whole environment
  std::string user;                        // "uid:gid", else root
};

// The environment of every run unless a case says otherwise.
std::map<std::string, std::string> baseEnv() { return {{"PATH", "/usr/bin:/bin"}, {"VELMORA_HOME", "/velmora"}}; }

std::vector<std::string> envArgs(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out = {"env", "-i"};
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The host's chroot, run after `env -i` has emptied PATH.
std::string chrootProgram() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    if (::access((std::string(dir) + "/chroot").c_str(), X_OK) == 0) return std::string(dir) + "/chroot";
  }
  return "";
}

// Runs /velctl in a fresh root made from `root`, bounded to 60 seconds.
ProcessResult runInRoot(const Root& root, const Invocation& run) {
  std::string base;
  if (root.base == Base::host) base = "/";
  if (root.base == Base::debian11) base = debian11().path;
  testsupport::TempDir dir("velctl-anywhere");
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "layer");
  fs::create_directories(dir / "files");
  for (const auto& [path, content] : root.files) testsupport::WriteFile(dir.Path() / "files" / path.substr(1), content);
  testsupport::WriteFile(dir / "files/velctl", "");
  std::string binds;
  for (const auto& [inside, outside] : root.binds) {
    fs::create_directories(dir.Path() / "files" / inside.substr(1));
    binds += inside + " " + outside + "\n";
  }
  testsupport::WriteFile(dir / "binds", binds);

  std::vector<std::string> argv = {"timeout",  "60", "unshare",           "-m", "--propagation", "private", "sh", "-c",
                                   kMountRoot, "sh", dir.Path().string(), base, kVelctl};
  auto env = envArgs(run.env);
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(chrootProgram());
  if (!run.user.empty()) argv.push_back("--userspec=" + run.user);
  argv.insert(argv.end(), {(dir.Path() / "root").string(), "/velctl"});
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return testsupport::Run(argv);
}

// The same binary run on the host with the same environment.
ProcessResult runOnHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = baseEnv()) {
  std::vector<std::string> argv = envArgs(env);
  argv.push_back(kVelctl);
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv);
}

int lines(const std::string& text) { return static_cast<int>(std::ranges::count(text, '\n')); }

// Replaces the first match of `pattern` in `text`.
std::string replace(const std::string& text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with, std::regex_constants::format_first_only);
}

// One controller serving mutual TLS with a setup bundle, a fake Kubernetes
// API server whose controller pod forwards to it, and a DNS server on port
// 53, shared by the cases of one process. The cluster files reach the
// controller by name: "prod" directly at controller.test, "kube" through
// the API server at apiserver.test.
class Anywhere : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "chroot and mounts need root";
      return;
    }
    if (chrootProgram().empty()) {
      skip_ = "chroot is missing";
      return;
    }
    if (auto why = testsupport::PrivateRootUnavailable()) {
      skip_ = *why;
      return;
    }
    if (kubetest::Pki().caPem.empty()) {
      skip_ = "the openssl tool is missing (the fake API server's certificates)";
      return;
    }
    work_ = new testsupport::TempDir("velctl-anywhere-peers");
    const fs::path& d = work_->Path();
    ProcessResult setup = runOnHost({"setup", std::string("--cluster=") + kCluster, "--swarm",
                                     "--swarm.hosts=controller.test", "--output=" + (d / "bundle.zip").string()},
                                    {{"VELMORA_HOME", (d / "home").string()}});
    if (setup.status != 0) throw std::runtime_error("setup failed: " + setup.err);
    controller_ = new testsupport::DevController(DEVCONTROLLER_PATH,
                                                 {"--listen", "127.0.0.1:0", "--bundle", (d / "bundle.zip").string()});
    const std::string port = std::to_string(controller_->Port());
    const std::string swarm = testsupport::ReadFile(d / "home" / (std::string(kCluster) + ".yaml"));
    clusterFile_ = replace(swarm, "port: [0-9]+", "port: " + port);
    if (clusterFile_ == swarm) throw std::runtime_error("no port in the cluster file: " + swarm);

    apiServer_ = new kubetest::FakeApiServer({.token = "tok",
                                              .certPem = kubetest::Pki().serverCertPem,
                                              .keyPem = kubetest::Pki().serverKeyPem,
                                              .forwardTo = {{kControllerPodPort, static_cast<uint16_t>(controller_->Port())}}});
    apiServer_->AddPod({"ctl-0", "velmora", "Running", {{"app", "velmora"}, {"release", kCluster}, {"component", "controllers"}}});
    kubeFile_ = clusterFile_.substr(0, clusterFile_.find("swarm:")) +
                "kubernetes:\n  config_path: /kube/config\n  namespace: velmora\n  forwarded_port: 0\n";
    kubeConfig_ = kubetest::KubeConfigText(
        "    server: https://apiserver.test:" + std::to_string(apiServer_->Port()) +
            "\n    certificate-authority: /kube/ca.pem\n",
        "    token: tok\n");

    dns_ = testsupport::DnsServerOnPort53().release();
    dns_->Add("controller.test", "127.0.0.1");
    dns_->Add("apiserver.test", "127.0.0.1");
  }

  static void TearDownTestSuite() {
    delete dns_;
    delete apiServer_;
    delete controller_;
    delete work_;
    dns_ = nullptr;
    apiServer_ = nullptr;
    controller_ = nullptr;
    work_ = nullptr;
  }

  void SetUp() override { VELCTL_NEEDS(skip_.empty(), skip_); }

  // A root of `base` with the cluster files, the kube config, a one-line
  // /etc/passwd, /etc/resolv.conf naming the test's DNS server and an
  // /etc/hosts holding `hosts` (lines "address name").
  static Root rootOf(Base base, const std::string& hosts = "") {
    return {.base = base,
            .files = {
                {"/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"},
                {"/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n" + hosts},
                {"/etc/resolv.conf", "nameserver " + dns_->Address() + "\n"},
                {"/velmora/" + std::string(kCluster) + ".yaml", clusterFile_},
                {"/velmora/kube.yaml", kubeFile_},
                {"/kube/config", kubeConfig_},
                {"/kube/ca.pem", kubetest::Pki().caPem},
            }};
  }

  // Lists the nodes of `cluster` in `root` (as `user`), and checks that the
  // controller answered.
  static void expectNodes(const Root& root, const std::string& cluster, const std::string& user = "") {
    auto env = baseEnv();
    ProcessResult r = runInRoot(root, {{"get", "nodes", "--cluster=" + cluster}, env, user});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("controller-0"), std::string::npos) << r.out;
  }

  // The queries the DNS server got after the first `mark` ones.
  static std::vector<std::string> queriesSince(size_t mark) {
    const auto all = dns_->Queries();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  static long about(const std::vector<std::string>& queries, const std::string& name) {
    return std::ranges::count_if(queries, [&](const std::string& q) { return q.starts_with(name + " "); });
  }

  // Lists the nodes of `cluster`, whose peer is at `name`: first with the
  // name in the hosts file, which must keep it from the DNS server, then
  // with the name known to the DNS server alone.
  static void expectNameFromHostsThenDns(Base base, const std::string& cluster, const std::string& name) {
    const size_t mark = dns_->Queries().size();
    expectNodes(rootOf(base, "127.0.0.1 " + name + "\n"), cluster);
    EXPECT_EQ(about(queriesSince(mark), name), 0) << ::testing::PrintToString(queriesSince(mark));
    expectNodes(rootOf(base), cluster);
    EXPECT_GT(about(queriesSince(mark), name), 0);
  }

  // Help and version, byte for byte as on the host.
  static void expectAsOnTheHost(const Root& root) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"version"}, {"--help"}, {"setup", "--help"}, {"get", "nodes", "--help"}}) {
      const std::string what = args.back() + (args.size() > 1 ? " of " + args.front() : "");
      ProcessResult host = runOnHost(args);
      ASSERT_EQ(host.status, 0) << what << ": " << host.err;
      ProcessResult inRoot = runInRoot(root, {args, baseEnv()});
      EXPECT_EQ(inRoot.status, 0) << what << ": " << inRoot.err;
      EXPECT_EQ(inRoot.out, host.out) << what;
      EXPECT_EQ(inRoot.err, "") << what;
    }
  }

  static std::string skip_;
  static testsupport::TempDir* work_;
  static testsupport::DevController* controller_;
  static kubetest::FakeApiServer* apiServer_;
  static testsupport::DnsServer* dns_;
  static std::string clusterFile_, kubeFile_, kubeConfig_;
};

std::string Anywhere::skip_;
testsupport::TempDir* Anywhere::work_ = nullptr;
testsupport::DevController* Anywhere::controller_ = nullptr;
kubetest::FakeApiServer* Anywhere::apiServer_ = nullptr;
testsupport::DnsServer* Anywhere::dns_ = nullptr;
std::string Anywhere::clusterFile_, Anywhere::kubeFile_, Anywhere::kubeConfig_;

// The empty root and the Debian 11 root.
class Roots : public Anywhere, public ::testing::WithParamInterface<Base> {
 protected:
  void SetUp() override {
    Anywhere::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() == Base::debian11) VELCTL_NEEDS(!debian11().path.empty(), debian11().why);
  }
};

TEST_P(Roots, HelpAndVersionAsOnTheHost) { expectAsOnTheHost(rootOf(GetParam())); }

// The controller through gRPC's resolver.
TEST_P(Roots, ControllerByNameFromTheHostsFileAndFromDns) {
  expectNameFromHostsThenDns(GetParam(), kCluster, "controller.test");
}

// The Kubernetes API server through velctl's own resolver; a name nobody
// knows is asked of the DNS server and told of on one line.
TEST_P(Roots, ApiServerByNameFromTheHostsFileAndFromDns) {
  expectNameFromHostsThenDns(GetParam(), "kube", "apiserver.test");

  const size_t mark = dns_->Queries().size();
  Root unknown = rootOf(GetParam());
  unknown.files["/kube/config"] = replace(kubeConfig_, "apiserver\\.test", "nowhere.test");
  ProcessResult r = runInRoot(unknown, {{"get", "nodes", "--cluster=kube"}, baseEnv()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(kErrorPrefix)) << r.err;
  EXPECT_NE(r.err.find("nowhere.test"), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_GT(about(queriesSince(mark), "nowhere.test"), 0);
}

INSTANTIATE_TEST_SUITE_P(Anywhere, Roots, ::testing::Values(Base::empty, Base::debian11),
                         [](const auto& info) { return baseName(info.param); });

// Roots whose /etc/nsswitch.conf names services that only plug-in libraries
// provide (present in the machine's root, of another glibc in Debian 11's,
// missing in part from both), run as a user missing from /etc/passwd.
class NameServices : public Roots {
 protected:
  Root root() const {
    Root r = rootOf(GetParam());
    r.files["/etc/nsswitch.conf"] =
        "passwd: compat systemd\n"
        "group: compat systemd\n"
        "shadow: compat\n"
        "hosts: files myhostname mymachines resolve [!UNAVAIL=return] dns\n";
    return r;
  }
};

TEST_P(NameServices, UnknownUserGetsOneLineWhereTheHomeIsNeeded) {
  const Root r = root();
  ProcessResult version = runInRoot(r, {{"version"}, baseEnv(), "4242:4242"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, runOnHost({"version"}).out);

  // Without VELMORA_HOME the cluster files live under the home directory.
  ProcessResult noHome = runInRoot(r, {{"get", "nodes", "--cluster=" + std::string(kCluster)},
                                       {{"PATH", "/usr/bin:/bin"}, {"HOME", "/velmora"}}, "4242:4242"});
  EXPECT_EQ(noHome.status, 1);
  EXPECT_EQ(noHome.err, std::string(kErrorPrefix) +
                            "command nodes error: unable to get current user home directory: user: unknown userid 4242\n");

  // Names still resolve, from DNS, past the services of the hosts line.
  expectNodes(r, kCluster, "4242:4242");
  expectNodes(r, "kube", "4242:4242");
}

INSTANTIATE_TEST_SUITE_P(Anywhere, NameServices, ::testing::Values(Base::host, Base::debian11),
                         [](const auto& info) { return baseName(info.param); });

// An OpenSSL configuration that fails whatever reads it: it activates a
// provider module that cannot load, and asks every algorithm of a FIPS
// provider that is not there.
constexpr const char* kBrokenOpensslConf = R"(openssl_conf = openssl_init

[openssl_init]
providers = provider_sect
alg_section = algorithm_sect

[provider_sect]
broken = broken_sect

[broken_sect]
module = /usr/lib/ssl/modules/broken.so
activate = 1

[algorithm_sect]
default_properties = fips=yes
)";

// Certificates made and a mutual-TLS dial made in a root whose OpenSSL
// configuration would break OpenSSL if read.
TEST_F(Anywhere, OpensslConfigurationOfTheRootIsNotRead) {
  ProcessResult openssl = testsupport::Run({"openssl", "version"});
  VELCTL_NEEDS(openssl.status == 0, "the openssl tool is missing");
  testsupport::TempDir out("velctl-anywhere-out");
  const std::string conf = out.Write("broken.cnf", kBrokenOpensslConf);
  // The configuration does break OpenSSL where it is read.
  ProcessResult broken = testsupport::Run(
      {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, {{"OPENSSL_CONF", conf}});
  ASSERT_NE(broken.status, 0) << "the configuration does not break the openssl tool";

  Root root = rootOf(Base::empty);
  root.files["/usr/lib/ssl/openssl.cnf"] = kBrokenOpensslConf;
  root.files["/usr/lib/ssl/modules/broken.so"] = "not a shared object\n";
  root.binds["/out"] = out.Path().string();
  auto env = baseEnv();
  env["OPENSSL_CONF"] = "/usr/lib/ssl/openssl.cnf";
  env["VELMORA_HOME"] = "/out/home";
  ProcessResult setup = runInRoot(root, {{"setup", "--cluster=fresh", "--swarm", "--swarm.hosts=controller.test",
                                          "--output=/out/bundle.zip"},
                                         env});
  ASSERT_EQ(setup.status, 0) << setup.err;

  // The operator's certificate, issued by the cluster's authority.
  const std::string file = testsupport::ReadFile(out / "home/fresh.yaml");
  // A block scalar of the tls section ("  key: |"), its lines unindented.
  auto section = [&](const std::string& key) {
    std::string text;
    size_t at = file.find("\n  " + key + ": |\n");
    if (at == std::string::npos) return text;
    at = file.find('\n', at + 1) + 1;
    while (file.compare(at, 4, "    ") == 0) {
      const size_t end = file.find('\n', at);
      text += file.substr(at + 4, end - at - 4) + "\n";
      at = end + 1;
    }
    return text;
  };
  const std::string ca = out.Write("ca.pem", section("ca"));
  const std::string cert = out.Write("cert.pem", section("cert"));
  ProcessResult verify = testsupport::Run({"openssl", "verify", "-CAfile", ca, cert});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err << file;
  ProcessResult subject = testsupport::Run({"openssl", "x509", "-noout", "-subject", "-in", cert});
  EXPECT_EQ(subject.status, 0) << subject.err;

  // The controller serves the bundle made there; velctl dials it from the
  // same root, resolving the name through the DNS server.
  testsupport::DevController controller(DEVCONTROLLER_PATH,
                                        {"--listen", "127.0.0.1:0", "--bundle", (out / "bundle.zip").string()});
  testsupport::WriteFile(out / "home/fresh.yaml",
                         replace(file, "port: [0-9]+", "port: " + std::to_string(controller.Port())));
  ProcessResult nodes = runInRoot(root, {{"get", "nodes", "--cluster=fresh"}, env});
  EXPECT_EQ(nodes.status, 0) << nodes.err;
  EXPECT_NE(nodes.out.find("controller-0"), std::string::npos) << nodes.out;
}

}  // namespace
