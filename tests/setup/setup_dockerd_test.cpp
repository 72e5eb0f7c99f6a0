// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup gen` for Swarm against a real Docker daemon: node detection over
// the daemon's Unix socket, over TCP with mutual TLS, through the docker
// command's contexts and through ssh, the generated stack files read by the
// docker command itself, and both deployed on the Swarm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "docker/dockerd_fixture.h"
#include "docker/sshd_fixture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/proxies.h"
#include "support/requirements.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using testsupport::ProcessResult;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kGenError = "velctl encountered an error: command gen error: ";

class SetupGenDockerd : public dockertest::DockerdSuite {
 protected:
  void SetUp() override {
    bundle_ = dir_ / "b.zip";
    auto r = velctl({"setup", "--cluster=prod", "--swarm.hosts=h", "--output=" + bundle_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // velctl with its configuration in the test's directory and the Docker
  // endpoint given by `docker` alone.
  ProcessResult velctl(std::vector<std::string> args, const std::map<std::string, std::string>& docker = {}) {
    args.insert(args.begin(), kVelctl);
    return testsupport::Run(args, environment(docker));
  }
  // The changes to the environment that velctl runs with (an empty value
  // removes the variable).
  std::map<std::string, std::string> environment(const std::map<std::string, std::string>& docker) const {
    std::map<std::string, std::string> env{{"VELMORA_HOME", (dir_ / "home").string()},
                                           {"HOME", (dir_ / "user").string()},
                                           {"DOCKER_HOST", "unix://" + (dir_ / "no-docker.sock").string()},
                                           {"DOCKER_API_VERSION", ""},
                                           {"DOCKER_TLS_VERIFY", ""},
                                           {"DOCKER_CERT_PATH", ""},
                                           {"DOCKER_CONTEXT", ""},
                                           {"DOCKER_CONFIG", ""}};
    for (const auto& [k, v] : docker) env[k] = v;
    return env;
  }

  // `setup gen` of the prod cluster with `extra` options.
  ProcessResult gen(std::vector<std::string> extra, const std::map<std::string, std::string>& docker = {}) {
    return velctl(genArgs(std::move(extra)), docker);
  }
  std::vector<std::string> genArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args{"setup", "gen", "--cluster=prod", "--bundle=" + bundle_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testsupport::TempDir tmp_{"setup_dockerd"};
  fs::path dir_ = tmp_.Path(), bundle_;
};

// The placement constraints of the controllers in a stack file, as Python's
// YAML reader sees them.
std::string placements(const std::string& stack) {
  auto r = testsupport::Run(
      {kPython, "-c",
       "import sys, yaml\n"
       "s = yaml.safe_load(sys.stdin)['services']\n"
       "print([s[n]['deploy']['placement']['constraints'] for n in sorted(s) if n.startswith('controller-')])\n"},
      {}, stack);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(SetupGenDockerd, DetectsTheManagerOverEachTransport) {
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  fs::create_directories(dir_ / "user");
  fs::copy(daemon->ClientCerts(), dir_ / "user" / ".docker", fs::copy_options::recursive);
  const std::string tcp = daemon->TCPHost();
  struct Case {
    std::map<std::string, std::string> docker;
    std::string error;  // the start of the error line's message; empty: generated
  };
  const std::vector<Case> cases = {
      {{{"DOCKER_HOST", daemon->UnixHost()}}, ""},
      {{{"DOCKER_HOST", tcp}, {"DOCKER_TLS_VERIFY", "1"}, {"DOCKER_CERT_PATH", daemon->ClientCerts().string()}}, ""},
      // Without a certificate path the client's files are looked for in ~/.docker.
      {{{"DOCKER_HOST", tcp}, {"DOCKER_TLS_VERIFY", "1"}}, ""},
      {{{"DOCKER_HOST", tcp}, {"DOCKER_TLS_VERIFY", "1"}, {"DOCKER_CERT_PATH", daemon->ForeignClientCerts().string()}},
       "could not detect swarm manager nodes: unable to find manager nodes: cannot connect to the Docker daemon at " +
           tcp + ": the daemon refused the client certificate: "},
      {{{"DOCKER_HOST", tcp},
        {"DOCKER_TLS_VERIFY", "1"},
        {"DOCKER_CERT_PATH", daemon->ForeignAuthorityCerts().string()}},
       "could not detect swarm manager nodes: unable to find manager nodes: cannot connect to the Docker daemon at " +
           tcp + ": certificate verify failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.docker.at("DOCKER_HOST") + " " +
                 (c.docker.contains("DOCKER_CERT_PATH") ? c.docker.at("DOCKER_CERT_PATH") : "~/.docker"));
    auto r = gen({"--controllers=1"}, c.docker);
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(placements(r.out), "[['node.id == " + daemon->NodeID() + "']]\n");
      EXPECT_THAT(r.err, StartsWith("Additional information can be found at: "));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(kGenError + c.error));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }

  // One manager: the proxies' file still needs it, three controllers are
  // too many for it.
  const std::map<std::string, std::string> local{{"DOCKER_HOST", daemon->UnixHost()}};
  auto proxies = gen({"--proxies=2"}, local);
  EXPECT_EQ(proxies.status, 0) << proxies.err;
  auto shortage = gen({"--controllers=3"}, local);
  EXPECT_EQ(shortage.err, kGenError +
                              "unable to validate setup configuration: the number of swarm managers nodes must be "
                              "greater or equal to the number of controllers required\n");
}

// Over TCP with mutual TLS through the proxy that HTTPS_PROXY names, of each
// kind and with credentials, to the daemon by a name only the proxy resolves.
// An https proxy is verified with DOCKER_CERT_PATH's authority: it shows a
// certificate of the daemon's.
TEST_F(SetupGenDockerd, DetectsTheManagerThroughTheEnvironmentsProxy) {
  using Kind = testsupport::ProxyServer::Kind;
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpConnect) &&
                   testsupport::ProxyServer::Available(Kind::socks5) &&
                   testsupport::ProxyServer::Available(Kind::httpsConnect),
               "tinyproxy, microsocks and socat are not installed");
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  const std::string tcp = daemon->TCPHost();
  const std::string target = "dockerd.test:" + tcp.substr(tcp.rfind(':') + 1);
  const testsupport::ProxyServer::Identity identity{testsupport::ReadFile(daemon->ServerCert()),
                                                    testsupport::ReadFile(daemon->ServerKey())};
  for (Kind kind : {Kind::httpConnect, Kind::socks5, Kind::httpsConnect}) {
    testsupport::ProxyServer proxy(kind, "ops", "hunter2", {{"dockerd.test", "127.0.0.1"}}, identity);
    SCOPED_TRACE(proxy.URL());
    auto r = gen({"--controllers=1"}, {{"DOCKER_HOST", "tcp://" + target},
                                       {"DOCKER_TLS_VERIFY", "1"},
                                       {"DOCKER_CERT_PATH", daemon->ClientCerts().string()},
                                       {"HTTPS_PROXY", proxy.URL()},
                                       {"NO_PROXY", ""},
                                       {"no_proxy", ""}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(placements(r.out), "[['node.id == " + daemon->NodeID() + "']]\n");
    EXPECT_NE(proxy.Log().find(target), std::string::npos) << proxy.Log();
  }
}

// A context made with the docker command (`docker context create`, then
// `docker context use`, in the home directory where that command keeps its
// files) is the daemon velctl asks, as `docker node ls` does; DOCKER_CONTEXT
// names another, and DOCKER_HOST wins over both.
TEST_F(SetupGenDockerd, DetectsTheManagerOfTheDockerCommandsContext) {
  VELCTL_NEEDS(!dockertest::FindProgram("docker").empty(), "no docker command installed");
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  const fs::path user = dir_ / "user";
  const std::map<std::string, std::string> home{
      {"HOME", user.string()},   {"DOCKER_CONFIG", ""},    {"DOCKER_CONTEXT", ""},    {"DOCKER_HOST", ""},
      {"DOCKER_TLS_VERIFY", ""}, {"DOCKER_CERT_PATH", ""}, {"DOCKER_API_VERSION", ""}};
  const fs::path certs = daemon->ClientCerts();
  const std::string material = ",ca=" + (certs / "ca.pem").string() + ",cert=" + (certs / "cert.pem").string() +
                               ",key=" + (certs / "key.pem").string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"context", "create", "swarm", "--docker", "host=" + daemon->UnixHost()},
           {"context", "create", "secure", "--docker", "host=" + daemon->TCPHost() + material},
           {"context", "create", "remote", "--docker", "host=unix:///srv/remote/docker.sock"},
           {"context", "use", "swarm"}}) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), "docker");
    auto r = dockertest::RunFor(30, argv, home);
    ASSERT_EQ(r.status, 0) << args[1] << " " << args[2] << ": " << r.err;
  }
  const fs::path broken = dir_ / "broken-config";
  testsupport::WriteFile(broken / "config.json", R"({"auths": {}, "currentContext" "swarm"})");

  struct Case {
    std::string name;
    std::map<std::string, std::string> docker;  // over `home`
    std::string error;                          // the whole message after kGenError; empty: generated
    bool asTheDockerCommand = false;            // `docker node ls` in the same environment finds the same node
  };
  const std::string unreachable = "unix:///srv/remote/docker.sock";
  const std::vector<Case> cases = {
      {"currentContext", {}, "", true},
      {"DOCKER_CONTEXT with the store's TLS material", {{"DOCKER_CONTEXT", "secure"}}, "", true},
      {"DOCKER_HOST over DOCKER_CONTEXT", {{"DOCKER_HOST", daemon->UnixHost()}, {"DOCKER_CONTEXT", "missing"}}, ""},
      {"DOCKER_HOST over a broken configuration file",
       {{"DOCKER_HOST", daemon->UnixHost()}, {"DOCKER_CONFIG", broken.string()}},
       ""},
      {"DOCKER_CONTEXT over currentContext",
       {{"DOCKER_CONTEXT", "remote"}},
       "could not detect swarm manager nodes: unable to find manager nodes: cannot connect to the Docker daemon at " +
           unreachable + ": "},
      {"a missing context",
       {{"DOCKER_CONTEXT", "missing"}},
       "could not detect swarm manager nodes: unable to connect to the docker API: docker context \"missing\" (named "
       "by DOCKER_CONTEXT) does not exist\n"},
      {"a broken configuration file",
       {{"DOCKER_CONFIG", broken.string()}},
       "could not detect swarm manager nodes: unable to connect to the docker API: unable to read the docker "
       "configuration file: " +
           (broken / "config.json").string() + ": invalid JSON at byte 38\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = home;
    for (const auto& [k, v] : c.docker) env[k] = v;
    auto r = gen({"--controllers=1"}, env);
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(placements(r.out), "[['node.id == " + daemon->NodeID() + "']]\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(kGenError + c.error));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (c.asTheDockerCommand) {
      auto nodes = dockertest::RunFor(30, {"docker", "node", "ls", "-q"}, env);
      EXPECT_EQ(nodes.status, 0) << nodes.err;
      EXPECT_EQ(nodes.out, daemon->NodeID() + "\n");
    }
  }
}

// The stack files for one and three controllers, with a UCP bundle, and the
// proxies' file are read by the docker command: `docker stack config` where it has it, which
// needs no daemon; otherwise deployed on the real Swarm.
TEST_F(SetupGenDockerd, StackFilesAreAcceptedByTheDockerCommand) {
  VELCTL_NEEDS(!dockertest::FindProgram("docker").empty(), "no docker command installed");
  const std::map<std::string, std::string> cli{{"DOCKER_HOST", "unix://" + (dir_ / "no-docker.sock").string()},
                                               {"DOCKER_CONFIG", (dir_ / "docker-cli").string()},
                                               {"DOCKER_CONTEXT", ""}};
  // A command without it prints the help of `docker stack` instead.
  auto help = dockertest::RunFor(30, {"docker", "stack", "config", "--help"}, cli);
  const bool hasConfig = help.status == 0 && help.out.find("docker stack config") != std::string::npos;
  dockertest::Dockerd* daemon = nullptr;
  if (!hasConfig) {
    daemon = Daemon();
    VELCTL_NEEDS(daemon != nullptr, "this docker command has no `stack config` and " << WhyNot());
  }
  const std::string node = daemon != nullptr ? daemon->NodeID() : "n1";
  // A UCP client bundle adds its files as secrets in place of the Docker socket.
  const fs::path ucp = dir_ / "ucp.zip";
  auto zipped = testsupport::Run({kPython, "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('env.sh', 'export DOCKER_HOST=tcp://ucp.example:443\\n')\n"
                                  "    for n in ('ca.pem', 'cert.pem', 'key.pem'): z.writestr(n, n)\n",
                                  ucp.string()});
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  struct Stack {
    std::string name;
    std::vector<std::string> options;
    std::string services;  // sorted, one a line
  };
  const std::vector<Stack> stacks = {
      {"ctl1", {"--controllers=1", "--swarm.nodes=" + node}, "api-proxies\ncontroller-0\n"},
      {"ctl3",
       {"--controllers=3", "--swarm.nodes=" + node + "," + node + "," + node},
       "api-proxies\ncontroller-0\ncontroller-1\ncontroller-2\n"},
      {"prx", {"--proxies=3", "--swarm.nodes=" + node}, "proxies\n"},
      {"ucp",
       {"--controllers=1", "--swarm.nodes=" + node, "--swarm.ucpbundle=" + ucp.string()},
       "api-proxies\ncontroller-0\n"},
  };
  if (daemon != nullptr) {
    // The proxies' join token is an external config that the controllers
    // create in a running cluster.
    auto token = daemon->Docker({"config", "create", "prod-proxy", "-"}, "token");
    ASSERT_EQ(token.status, 0) << token.err;
  }
  for (const Stack& s : stacks) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> options = s.options;
    options.push_back("--swarm.assetspath=" + (dir_ / "assets").string());
    auto r = gen(options);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = dir_ / (s.name + ".yaml");
    std::ofstream(file) << r.out;

    if (hasConfig) {
      auto config = dockertest::RunFor(30, {"docker", "stack", "config", "--compose-file", file.string()}, cli);
      EXPECT_EQ(config.status, 0) << config.err;
      // The command's own reading of the file holds the services.
      auto names = testsupport::Run(
          {kPython, "-c", "import sys, yaml\nfor n in sorted(yaml.safe_load(sys.stdin)['services']): print(n)\n"}, {},
          config.out);
      EXPECT_EQ(names.out, s.services) << names.err;
      continue;
    }
    auto deploy =
        daemon->Docker({"stack", "deploy", "--resolve-image", "never", "--compose-file", file.string(), s.name});
    EXPECT_EQ(deploy.status, 0) << deploy.err;
    auto listed = daemon->Docker({"stack", "services", "--format", "{{.Name}}", s.name});
    auto names = testsupport::Run(
        {kPython, "-c", "import sys\nfor n in sorted(sys.stdin.read().split()): print(n.split('_', 1)[1])\n"}, {},
        listed.out);
    EXPECT_EQ(names.out, s.services) << listed.out << listed.err;
    auto removed = daemon->Docker({"stack", "rm", s.name});
    EXPECT_EQ(removed.status, 0) << removed.err;
  }
}

// Both stack files deployed as an operator deploys them, the proxies' join
// token created first as the controllers would, and the services as the
// Swarm holds them. The image cannot be pulled here: whether the tasks start
// is not asked.
TEST_F(SetupGenDockerd, StackFilesDeployOnTheSwarm) {
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  const std::map<std::string, std::string> local{{"DOCKER_HOST", daemon->UnixHost()}};
  // StackFilesAreAcceptedByTheDockerCommand may have made it on this daemon.
  if (daemon->Docker({"config", "inspect", "prod-proxy"}).status != 0) {
    auto token = daemon->Docker({"config", "create", "prod-proxy", "-"}, "token");
    ASSERT_EQ(token.status, 0) << token.err;
  }
  struct Stack {
    std::string name, option;
  };
  for (const Stack& s : {Stack{"ctl", "--controllers=1"}, Stack{"prx", "--proxies=2"}}) {
    auto r = gen({s.option}, local);  // the controller's node detected
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = dir_ / (s.name + ".yaml");
    std::ofstream(file) << r.out;
    auto deploy =
        daemon->Docker({"stack", "deploy", "--resolve-image", "never", "--compose-file", file.string(), s.name});
    ASSERT_EQ(deploy.status, 0) << deploy.err;
  }

  // What the files say of each service, as `docker service inspect` shows it.
  using nlohmann::json;
  auto inspect = daemon->Docker({"service", "inspect", "ctl_controller-0", "ctl_api-proxies", "prx_proxies"});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  std::vector<json> got;
  for (const json& service : json::parse(inspect.out, nullptr, false)) {
    const json& spec = service["Spec"];
    const json& task = spec["TaskTemplate"];
    json secrets = json::object(), configs = json::object(), ports = json::array();
    for (const json& s : task["ContainerSpec"].value("Secrets", json::array()))
      secrets[s["SecretName"]] = s["File"]["Name"];
    for (const json& c : task["ContainerSpec"].value("Configs", json::array()))
      configs[c["ConfigName"]] = c["File"]["Name"];
    for (const json& p : spec["EndpointSpec"].value("Ports", json::array())) {
      ports.push_back(std::to_string(p.value("PublishedPort", 0)) + ":" + std::to_string(p.value("TargetPort", 0)) +
                      "/" + p.value("Protocol", "") + " " + p.value("PublishMode", ""));
    }
    got.push_back({{"name", spec["Name"]},
                   {"image", task["ContainerSpec"]["Image"]},
                   {"replicas", spec["Mode"]["Replicated"]["Replicas"]},
                   {"constraints", task["Placement"].value("Constraints", json::array())},
                   {"resources", task.value("Resources", json::object())},
                   {"secrets", secrets},
                   {"configs", configs},
                   {"ports", ports}});
  }
  const std::string image = "store/zandrel/velmora:v2.0.5";
  const json nodeResources = {{"Limits", {{"NanoCPUs", 1000000000}, {"MemoryBytes", 4LL << 30}}},
                              {"Reservations", {{"NanoCPUs", 100000000}, {"MemoryBytes", 100LL << 20}}}};
  const std::vector<json> want = {
      {{"name", "ctl_controller-0"},
       {"image", image},
       {"replicas", 1},
       {"constraints", {"node.id == " + daemon->NodeID()}},
       {"resources", nodeResources},
       {"secrets", {{"ctl_bundle", "/var/run/mtls/bundle.zip"}}},
       {"configs", json::object()},
       {"ports", json::array()}},
      {{"name", "ctl_api-proxies"},
       {"image", image},
       {"replicas", 2},
       {"constraints", json::array()},
       {"resources", json::object()},
       {"secrets", json::object()},
       {"configs", json::object()},
       {"ports", {"55055:55055/tcp ingress"}}},
      {{"name", "prx_proxies"},
       {"image", image},
       {"replicas", 2},
       {"constraints", json::array()},
       {"resources", nodeResources},
       {"secrets", json::object()},
       {"configs", {{"prod-proxy", "/var/run/secrets/proxy"}}},
       {"ports", {"80:80/tcp ingress", "443:443/tcp ingress"}}},
  };
  ASSERT_EQ(got.size(), want.size()) << inspect.out;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << got[i].dump(2);

  for (const char* stack : {"ctl", "prx"}) {
    auto removed = daemon->Docker({"stack", "rm", stack});
    EXPECT_EQ(removed.status, 0) << removed.err;
  }
}

// Whether the process is gone: not running, and no zombie left to reap.
bool gone(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// `setup gen` for a daemon behind ssh: Debian's sshd in front of the test
// daemon, and the recording `ssh` first in velctl's PATH.
class SetupGenOverSSH : public dockertest::SshdSuite<SetupGenDockerd> {
 protected:
  // velctl's environment for the server: DOCKER_HOST its ssh:// host.
  std::map<std::string, std::string> viaSSH() const {
    return {{"DOCKER_HOST", Server()->Host()}, {"PATH", Server()->PathWithWrapper()}};
  }
  // The arguments velctl gives ssh for the server, as the docker command
  // gives them.
  std::vector<std::string> sshArguments() const {
    const std::string user = Server()->User(), port = std::to_string(Server()->Port());
    return {"-o ConnectTimeout=30", "-T", "-l", user, "-p", port, "--", "127.0.0.1", "docker", "system", "dial-stdio"};
  }
  // The start of the error line when the node listing fails.
  const std::string listingFailed = kGenError + "could not detect swarm manager nodes: unable to find manager nodes: ";
};

// By DOCKER_HOST and by a context of the docker command's: ssh runs once for
// each request (the version, then the listing) with the docker command's
// arguments, and is gone when velctl is done.
TEST_F(SetupGenOverSSH, DetectsTheManagerThroughSSH) {
  VELCTL_NEEDS_SSHD();
  const fs::path user = dir_ / "user";
  auto created =
      dockertest::RunFor(30, {"docker", "context", "create", "viassh", "--docker", "host=" + Server()->Host()},
                         {{"HOME", user.string()}, {"DOCKER_CONFIG", ""}, {"DOCKER_CONTEXT", ""}, {"DOCKER_HOST", ""}});
  ASSERT_EQ(created.status, 0) << created.err;
  std::map<std::string, std::string> byContext = viaSSH();
  byContext["DOCKER_HOST"] = "";
  byContext["DOCKER_CONTEXT"] = "viassh";
  for (const auto& [name, env] : {std::pair{"DOCKER_HOST", viaSSH()}, std::pair{"a context", byContext}}) {
    SCOPED_TRACE(name);
    const size_t before = Server()->Calls().size();
    const auto started = std::chrono::steady_clock::now();
    auto r = gen({"--controllers=1"}, env);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.status, 0) << r.err << Server()->LogTail();
    EXPECT_EQ(placements(r.out), "[['node.id == " + daemon_->NodeID() + "']]\n");
    const auto calls = Server()->Calls();
    ASSERT_EQ(calls.size(), before + 2);
    for (size_t i = before; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].args, sshArguments());
      EXPECT_TRUE(gone(calls[i].pid)) << calls[i].pid;
    }
    EXPECT_EQ(Server()->RemoteCommands().back(), "docker system dial-stdio");
    std::cout << "[ time     ] setup gen over ssh (" << name
              << "): " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

// ssh exiting non-zero: the last line of its standard error (its own, or the
// remote command's) ends the error line, escaped as every error line is.
TEST_F(SetupGenOverSSH, TheLastErrorLineOfAFailedSSHIsTheError) {
  VELCTL_NEEDS_SSHD();
  Server()->SetRemoteCommand("echo 'starting' >&2\necho 'sh: 1: docker: \033[1mnot found\033[0m' >&2\nexit 255\n");
  auto r = gen({"--controllers=1"}, viaSSH());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, listingFailed + "cannot connect to the Docker daemon at " + Server()->Host() +
                       ": ssh exited with exit status 255: sh: 1: docker: \\x1b[1mnot found\\x1b[0m\n");

  // No server at all: ssh's own words.
  const int closed = dockertest::FreePort();
  const std::string nowhere = "ssh://" + Server()->User() + "@127.0.0.1:" + std::to_string(closed);
  std::map<std::string, std::string> env = viaSSH();
  env["DOCKER_HOST"] = nowhere;
  r = gen({"--controllers=1"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, listingFailed + "cannot connect to the Docker daemon at " + nowhere +
                       ": ssh exited with exit status 255: ssh: connect to host 127.0.0.1 port " +
                       std::to_string(closed) + ": Connection refused\n");
}

// A remote end that takes the request and never answers is given up at the
// response headers' limit, and ssh and the remote command end with it.
TEST_F(SetupGenOverSSH, ASilentDaemonIsGivenUpAtTheResponseHeadersLimit) {
  VELCTL_NEEDS_SSHD();
  const fs::path ended = Server()->Dir() / "remote-ended";
  Server()->SetRemoteCommand("cat > /dev/null\necho gone > remote-ended\n");
  std::map<std::string, std::string> env = viaSSH();
  env["VELCTL_INTERNAL_TIME_DIVISOR"] = "60";
  const auto started = std::chrono::steady_clock::now();
  auto r = gen({"--controllers=1"}, env);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, listingFailed +
                       "unable to read the Docker daemon's answer: timed out after 1s waiting for the response "
                       "headers\n");
  EXPECT_LT(took, 10s);
  ASSERT_FALSE(Server()->Calls().empty());
  EXPECT_TRUE(gone(Server()->Calls().back().pid));
  for (auto until = std::chrono::steady_clock::now() + 10s; !fs::exists(ended);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the remote command still runs\n" << Server()->LogTail();
    std::this_thread::sleep_for(10ms);
  }
  std::cout << "[ time     ] setup gen, silent daemon over ssh: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// An interrupt while ssh connects (to a server that never sends its
// greeting) and while velctl waits for the answer: velctl dies by the signal,
// and its ssh is gone.
TEST_F(SetupGenOverSSH, AnInterruptLeavesNoSSHBehind) {
  VELCTL_NEEDS_SSHD();
  Server()->SetRemoteCommand("cat > /dev/null\n");
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string silentHost =
      "ssh://" + Server()->User() + "@127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  // velctl's environment: this one's with the test's changes.
  std::map<std::string, std::string> inherited;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    inherited[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  std::vector<std::string> argv = genArgs({"--controllers=1"});
  argv.insert(argv.begin(), kVelctl);
  for (const bool connecting : {true, false}) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(connecting ? "connecting" : "waiting for the answer") + ", signal " +
                   std::to_string(sig));
      std::map<std::string, std::string> changes = viaSSH();
      if (connecting) changes["DOCKER_HOST"] = silentHost;
      std::map<std::string, std::string> vars = inherited;
      for (const auto& [k, v] : environment(changes)) vars[k] = v;
      std::vector<std::string> envp;
      for (const auto& [k, v] : vars) {
        if (!v.empty()) envp.push_back(k + "=" + v);
      }
      const size_t calls = Server()->Calls().size(), remote = Server()->RemoteCommands().size();
      auto started = base::ChildProcess::Start({.argv = testsupport::CommandLine(argv),
                                                .env = envp,
                                                .input = base::ChildInput::devNull,
                                                .output = base::ChildOutput::pipe,
                                                .errors = base::ChildErrors::lastLine});
      ASSERT_TRUE(started.has_value()) << "cannot start velctl";
      base::ChildProcess& velctl = *started;
      // The moment: ssh started, or the remote command running.
      auto reached = [&] {
        return connecting ? Server()->Calls().size() > calls : Server()->RemoteCommands().size() > remote;
      };
      for (auto until = std::chrono::steady_clock::now() + 20s; !reached();) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the moment was not reached\n" << Server()->LogTail();
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(velctl.Pid()), &info, WEXITED | WNOWAIT | WNOHANG), 0);
        ASSERT_EQ(info.si_pid, 0) << "velctl ended first: " << velctl.LastErrorLine();
        std::this_thread::sleep_for(10ms);
      }
      // Past the wrapper's exec: ssh itself waits.
      if (connecting) std::this_thread::sleep_for(200ms);
      const pid_t ssh = Server()->Calls().back().pid;
      ASSERT_EQ(::kill(velctl.Pid(), sig), 0);
      const int status = velctl.Wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << base::ExitText(status);
      EXPECT_TRUE(gone(ssh)) << "ssh " << ssh << " is left behind";
    }
  }
}

}  // namespace
