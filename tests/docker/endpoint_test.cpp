// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace docker {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A home and a separate DOCKER_CONFIG directory, each with a context store.
class Store {
 public:
  Store() {
    // A context store as the docker command writes it.
    context(
        home() / ".docker", "remote",
        R"({"Name":"remote","Metadata":{},"Endpoints":{"docker":{"Host":"unix:///srv/remote/docker.sock","SkipTLSVerify":false}}})");
    context(config(), "elsewhere",
            R"({"Name":"elsewhere","Endpoints":{"docker":{"Host":"unix:///srv/elsewhere.sock"}}})");
    context(home() / ".docker", "tls", R"({"Endpoints":{"docker":{"Host":"tcp://127.0.0.1:2376"}}})",
            {"ca.pem", "cert.pem", "key.pem"});
    context(home() / ".docker", "tls-default-port", R"({"Endpoints":{"docker":{"Host":"tcp://manager1"}}})",
            {"ca.pem"});
    context(home() / ".docker", "plain-tcp", R"({"Endpoints":{"docker":{"Host":"tcp://manager1"}}})");
    context(home() / ".docker", "insecure", R"({"Endpoints":{"docker":{"Host":"tcp://h:1","SkipTLSVerify":true}}})");
    context(home() / ".docker", "cert-without-key", R"({"Endpoints":{"docker":{"Host":"tcp://h:1"}}})",
            {"ca.pem", "cert.pem"});
    // Go reads struct fields whatever their case; map keys ("docker") as written.
    context(home() / ".docker", "lower-case", R"({"endpoints":{"docker":{"host":"unix:///lower.sock"}}})");
    context(home() / ".docker", "ssh", R"({"Endpoints":{"docker":{"Host":"ssh://ops@manager1:2222"}}})",
            {"ca.pem", "cert.pem", "key.pem"});
    context(home() / ".docker", "broken", R"({"Endpoints":)");
    context(home() / ".docker", "kubernetes-only", R"({"Endpoints":{"kubernetes":{}}})");
    context(home() / ".docker", "bad-host",
            R"({"Endpoints":{"docker":{"Host":"ssh://manager1/var/run/docker.sock"}}})");
    context(home() / ".docker", "host-number", R"({"Endpoints":{"docker":{"Host":2376}}})");
  }

  fs::path home() const { return tmp_ / "home"; }
  fs::path config() const { return tmp_ / "config"; }
  fs::path tls(const fs::path& configDir, const std::string& name) const {
    return configDir / "contexts/tls" / ContextDirectoryName(name) / "docker";
  }
  void currentContext(const fs::path& configDir, const std::string& json) const {
    testsupport::WriteFile(configDir / "config.json", json);
  }

 private:
  void context(const fs::path& configDir, const std::string& name, const std::string& meta,
               const std::vector<std::string>& tlsFiles = {}) {
    testsupport::WriteFile(configDir / "contexts/meta" / ContextDirectoryName(name) / "meta.json", meta);
    for (const std::string& file : tlsFiles) testsupport::WriteFile(tls(configDir, name) / file, "PEM");
  }

  testsupport::TempDir tmp_{"docker-endpoint"};
};

TEST(DockerEndpoint, ContextDirectoriesAreNamedByTheSHA256OfTheName) {
  EXPECT_EQ(ContextDirectoryName("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DockerEndpoint, FindsTheDaemonWithTheCommandLinesPrecedence) {
  Store store;
  const std::string home = store.home().string();
  const std::string dotDocker = home + "/.docker";
  struct Case {
    std::string name;
    Environment env;
    std::string currentContext;  // config.json in ~/.docker, when not empty
    std::string context;
    std::string host;  // Endpoint::text
    std::optional<TLSFiles> tls;
  };
  const TLSFiles certPath{"/certs/ca.pem", "/certs/cert.pem", "/certs/key.pem", true};
  const TLSFiles homeCerts{dotDocker + "/ca.pem", dotDocker + "/cert.pem", dotDocker + "/key.pem", true};
  const std::string tlsStore = store.tls(dotDocker, "tls").string();
  const std::vector<Case> cases = {
      // The environment alone, as before contexts.
      {"nothing set", {.home = home}, "", "default", "unix:///var/run/docker.sock", std::nullopt},
      {"DOCKER_HOST", {.host = "tcp://h:1", .home = home}, "", "default", "tcp://h:1", std::nullopt},
      {"DOCKER_TLS_VERIFY",
       {.host = "tcp://h:1", .tlsVerify = "1", .home = home},
       "",
       "default",
       "tcp://h:1",
       homeCerts},
      {"DOCKER_CERT_PATH",
       {.host = "tcp://h:1", .certPath = "/certs", .home = home},
       "",
       "default",
       "tcp://h:1",
       certPath},
      // Today's client takes TLS over a Unix socket too when it is asked for.
      {"TLS asked for on a socket",
       {.tlsVerify = "1", .home = home},
       "",
       "default",
       "unix:///var/run/docker.sock",
       homeCerts},
      {"no TLS for ssh", {.host = "ssh://h", .tlsVerify = "1", .home = home}, "", "default", "ssh://h", std::nullopt},
      // DOCKER_HOST wins over both, and no file is read: a broken one is no matter.
      {"DOCKER_HOST over DOCKER_CONTEXT",
       {.host = "unix:///x.sock", .home = home, .context = "remote"},
       "",
       "default",
       "unix:///x.sock",
       std::nullopt},
      {"DOCKER_HOST over currentContext",
       {.host = "unix:///x.sock", .home = home},
       "{not json",
       "default",
       "unix:///x.sock",
       std::nullopt},
      // A named context.
      {"DOCKER_CONTEXT",
       {.home = home, .context = "remote"},
       "",
       "remote",
       "unix:///srv/remote/docker.sock",
       std::nullopt},
      {"currentContext",
       {.home = home},
       R"({"auths":{},"currentContext":"remote"})",
       "remote",
       "unix:///srv/remote/docker.sock",
       std::nullopt},
      {"DOCKER_CONTEXT over currentContext",
       {.home = home, .context = "remote"},
       R"({"currentContext":"missing"})",
       "remote",
       "unix:///srv/remote/docker.sock",
       std::nullopt},
      {"DOCKER_CONFIG",
       {.home = home, .context = "elsewhere", .configDir = store.config().string()},
       "",
       "elsewhere",
       "unix:///srv/elsewhere.sock",
       std::nullopt},
      {"\"default\" is the environment",
       {.certPath = "/certs", .home = home, .context = "default"},
       R"({"currentContext":"remote"})",
       "default",
       "unix:///var/run/docker.sock",
       certPath},
      {"current \"default\"",
       {.home = home},
       R"({"currentContext":"default"})",
       "default",
       "unix:///var/run/docker.sock",
       std::nullopt},
      {"no currentContext",
       {.home = home},
       R"({"currentContext":null})",
       "default",
       "unix:///var/run/docker.sock",
       std::nullopt},
      // The store's TLS material, and the environment's ignored.
      {"TLS from the store",
       {.certPath = "/certs", .home = home, .context = "tls"},
       "",
       "tls",
       "tcp://127.0.0.1:2376",
       TLSFiles{tlsStore + "/ca.pem", tlsStore + "/cert.pem", tlsStore + "/key.pem", true}},
      {"TLS port by default",
       {.home = home, .context = "tls-default-port"},
       "",
       "tls-default-port",
       "tcp://manager1",
       TLSFiles{store.tls(dotDocker, "tls-default-port").string() + "/ca.pem", "", "", true}},
      {"no TLS material",
       {.tlsVerify = "1", .home = home, .context = "plain-tcp"},
       "",
       "plain-tcp",
       "tcp://manager1",
       std::nullopt},
      {"SkipTLSVerify",
       {.home = home, .context = "insecure"},
       "",
       "insecure",
       "tcp://h:1",
       TLSFiles{"", "", "", false}},
      {"a certificate without its key",
       {.home = home, .context = "cert-without-key"},
       "",
       "cert-without-key",
       "tcp://h:1",
       TLSFiles{store.tls(dotDocker, "cert-without-key").string() + "/ca.pem", "", "", true}},
      {"fields in another case",
       {.home = home, .context = "lower-case"},
       "",
       "lower-case",
       "unix:///lower.sock",
       std::nullopt},
      {"ssh from the store", {.home = home, .context = "ssh"}, "", "ssh", "ssh://ops@manager1:2222", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(store.home() / ".docker/config.json");
    if (!c.currentContext.empty()) store.currentContext(store.home() / ".docker", c.currentContext);
    auto daemon = ResolveDaemon(c.env);
    ASSERT_TRUE(daemon.has_value()) << daemon.error().Message();
    EXPECT_EQ(daemon->context, c.context);
    EXPECT_EQ(daemon->endpoint.text, c.host);
    EXPECT_EQ(daemon->tls, c.tls);
  }

  auto ssh = ResolveDaemon({.home = home, .context = "ssh"});
  ASSERT_TRUE(ssh.has_value());
  EXPECT_EQ(ssh->endpoint.kind, Endpoint::Kind::ssh);
  EXPECT_EQ(ssh->endpoint.ssh, (SSHTarget{"ops", "manager1", "2222"}));
  auto tcp = ResolveDaemon({.home = home, .context = "tls-default-port"});
  ASSERT_TRUE(tcp.has_value());
  EXPECT_EQ(tcp->endpoint.port, "2376");
}

TEST(DockerEndpoint, AMissingOrUnreadableContextIsOneLineNamingIt) {
  Store store;
  const std::string home = store.home().string();
  const std::string configFile = home + "/.docker/config.json";
  struct Case {
    Environment env;
    std::string currentContext;
    std::string error;
  };
  const std::string meta = home + "/.docker/contexts/meta/";
  const std::vector<Case> cases = {
      {{.home = home, .context = "missing"}, "", "docker context \"missing\" (named by DOCKER_CONTEXT) does not exist"},
      {{.home = home},
       R"({"currentContext":"missing"})",
       "docker context \"missing\" (current in " + configFile + ") does not exist"},
      {{.home = home, .context = "remote", .configDir = store.config().string()},
       "",
       "docker context \"remote\" (named by DOCKER_CONTEXT) does not exist"},
      // Only the position of a fault: the file holds registry credentials.
      {{.home = home},
       R"({"auths":{"r":{"auth":"c2VjcmV0"}} "currentContext":"remote"})",
       "unable to read the docker configuration file: " + configFile + ": invalid JSON at byte 51"},
      {{.home = home}, "[]", "unable to read the docker configuration file: " + configFile + ": not a JSON object"},
      {{.home = home},
       R"({"currentContext":5})",
       "unable to read the docker configuration file: " + configFile + ": currentContext is not a string"},
      {{.home = home, .context = "broken"},
       "",
       "unable to read docker context \"broken\": " + meta + ContextDirectoryName("broken") +
           "/meta.json: invalid JSON at byte 14"},
      {{.home = home, .context = "kubernetes-only"},
       "",
       "unable to read docker context \"kubernetes-only\": " + meta + ContextDirectoryName("kubernetes-only") +
           "/meta.json: no docker endpoint"},
      {{.home = home, .context = "host-number"},
       "",
       "unable to read docker context \"host-number\": " + meta + ContextDirectoryName("host-number") +
           "/meta.json: the docker endpoint's Host is not a string"},
      {{.home = home, .context = "bad-host"},
       "",
       "unable to parse docker host \"ssh://manager1/var/run/docker.sock\": extra path after the host: "
       "\"/var/run/docker.sock\""},
  };
  for (const Case& c : cases) {
    fs::remove(configFile);
    if (!c.currentContext.empty()) store.currentContext(store.home() / ".docker", c.currentContext);
    auto daemon = ResolveDaemon(c.env);
    ASSERT_FALSE(daemon.has_value()) << c.error;
    EXPECT_EQ(daemon.error().Message(), c.error);
    EXPECT_THAT(daemon.error().Message(), ::testing::Not(HasSubstr("c2VjcmV0")));
  }

  // A store file that cannot be read says why, once.
  const fs::path remoteMeta = store.home() / ".docker/contexts/meta" / ContextDirectoryName("remote") / "meta.json";
  fs::remove(remoteMeta);
  fs::create_directory(remoteMeta);
  fs::remove(configFile);
  auto daemon = ResolveDaemon({.home = home, .context = "remote"});
  ASSERT_FALSE(daemon.has_value());
  EXPECT_EQ(daemon.error().Message(),
            "unable to read docker context \"remote\": read " + remoteMeta.string() + ": is a directory");
}

TEST(DockerEndpoint, ParsesSSHHostsAsTheCommandLineDoes) {
  struct Case {
    std::string host;
    SSHTarget target;
    std::string error;  // when not empty, the whole message
  };
  const std::vector<Case> cases = {
      {"ssh://manager1", {"", "manager1", ""}, ""},
      {"ssh://ops@manager1", {"ops", "manager1", ""}, ""},
      {"ssh://ops@manager1:2222", {"ops", "manager1", "2222"}, ""},
      {"ssh://[::1]:22", {"", "::1", "22"}, ""},
      {"ssh://op%40s@[fe80::1%25eth0]", {"op@s", "fe80::1%eth0", ""}, ""},
      {"ssh://a@b@manager1", {"a@b", "manager1", ""}, ""},           // the last "@" ends the user
      {"ssh://-oProxyCommand=x", {"", "-oProxyCommand=x", ""}, ""},  // after "--": a host
      {"ssh://ops:secret@manager1",
       {},
       "unable to parse docker host \"ssh://ops:xxxxx@manager1\": plain-text password is not supported"},
      {"ssh://manager1/", {}, "unable to parse docker host \"ssh://manager1/\": extra path after the host: \"/\""},
      {"ssh://manager1/run/docker.sock?x=1",
       {},
       "unable to parse docker host \"ssh://manager1/run/docker.sock?x=1\": extra path after the host: "
       "\"/run/docker.sock\""},
      {"ssh://manager1?timeout=5",
       {},
       "unable to parse docker host \"ssh://manager1?timeout=5\": extra query after the host: \"timeout=5\""},
      {"ssh://manager1#top",
       {},
       "unable to parse docker host \"ssh://manager1#top\": extra fragment after the host: \"top\""},
      {"ssh://ops@", {}, "unable to parse docker host \"ssh://ops@\": no host"},
      {"ssh://manager1:ssh", {}, "unable to parse docker host \"ssh://manager1:ssh\": invalid port \"ssh\""},
      {"ssh://manager1:0", {}, "unable to parse docker host \"ssh://manager1:0\": invalid port \"0\""},
      {"ssh://[::1", {}, "unable to parse docker host \"ssh://[::1\": missing ']' in address"},
      {"ssh://o%zzps@h", {}, "unable to parse docker host \"ssh://o%zzps@h\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    auto ep = ParseHost(c.host, false);
    if (!c.error.empty()) {
      ASSERT_FALSE(ep.has_value()) << c.host;
      EXPECT_EQ(ep.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(ep.has_value()) << ep.error().Message();
    EXPECT_EQ(ep->kind, Endpoint::Kind::ssh) << c.host;
    EXPECT_EQ(ep->ssh, c.target) << c.host;
    EXPECT_EQ(ep->text, c.host);
  }
}

// The forms of today's client, unchanged.
TEST(DockerEndpoint, ParsesUnixAndTCPHostsAsBefore) {
  auto unix = ParseHost("unix:///srv/docker.sock", true);
  ASSERT_TRUE(unix.has_value());
  EXPECT_EQ(unix->kind, Endpoint::Kind::unixSocket);
  EXPECT_EQ(unix->path, "/srv/docker.sock");
  auto tcp = ParseHost("tcp://[::1]:2400/base//", false);
  ASSERT_TRUE(tcp.has_value());
  EXPECT_EQ(tcp->kind, Endpoint::Kind::tcp);
  EXPECT_EQ(tcp->host, "::1");
  EXPECT_EQ(tcp->port, "2400");
  EXPECT_EQ(tcp->basePath, "/base");
  EXPECT_EQ(ParseHost("tcp://h", false)->port, "2375");
  EXPECT_EQ(ParseHost("tcp://h", true)->port, "2376");

  const std::vector<std::pair<std::string, std::string>> errors = {
      {"localhost:2375", "unable to parse docker host \"localhost:2375\""},
      {"npipe:////./pipe/docker",
       "unable to parse docker host \"npipe:////./pipe/docker\": unsupported protocol \"npipe\""},
      {"unix://", "unable to parse docker host \"unix://\": no socket path"},
      {"tcp://:2375", "unable to parse docker host \"tcp://:2375\": no host"},
      {"tcp://h:99999", "unable to parse docker host \"tcp://h:99999\": invalid port \"99999\""},
      {"tcp://[::1]x", "unable to parse docker host \"tcp://[::1]x\": invalid address"},
  };
  for (const auto& [host, error] : errors) {
    auto ep = ParseHost(host, false);
    ASSERT_FALSE(ep.has_value()) << host;
    EXPECT_EQ(ep.error().Message(), error);
  }
}

TEST(DockerEndpoint, SSHCommandIsTheCommandLinesOwn) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SSHCommand({"", "manager1", ""}),
            (V{"ssh", "-o ConnectTimeout=30", "-T", "--", "manager1", "docker", "system", "dial-stdio"}));
  EXPECT_EQ(SSHCommand({"ops", "::1", "2222"}), (V{"ssh", "-o ConnectTimeout=30", "-T", "-l", "ops", "-p", "2222", "--",
                                                   "::1", "docker", "system", "dial-stdio"}));
}

}  // namespace
}  // namespace docker
