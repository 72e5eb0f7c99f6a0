// How Connect reaches a cluster: named socket, configuration file with mutual
// TLS (Swarm hosts or a Kubernetes forward), default sockets, and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "api/client.h"
#include "cluster/config.h"
#include "test_support.h"

namespace {

using ::testing::StartsWith;

// Points VELMORA_HOME at a temporary directory for one test.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VELMORA_HOME", home_.Path().c_str(), 1); }
  void TearDown() override {
    ::unsetenv("VELMORA_HOME");
    api::SetKubernetesConnector(nullptr);
  }

  void storeSwarm(const std::string& fileName, const std::string& clusterName, const apitest::ClusterCerts& certs,
                  std::vector<std::string> hosts, int port) {
    cluster::Config config;
    config.ClusterName = clusterName;
    config.TLS = cluster::TLSConfig{certs.clientCert, certs.clientKey, certs.caCert};
    config.Swarm = cluster::SwarmConfig{std::move(hosts), static_cast<uint16_t>(port)};
    ASSERT_FALSE(cluster::Store(config, home_ / (fileName + ".yaml")));
  }

  apitest::TempDir home_;
};

std::string message(const base::Result<api::Client>& client) {
  return client ? std::string("<connected>") : client.error().Message();
}

TEST_F(HomeTest, NamedSocketIgnoresTheConfigurationFile) {
  apitest::WriteFile(home_ / "default.yaml", "cluster_name: broken\n");
  std::string socket = home_ / "c.sock";
  apitest::DevController controller({"--socket", socket});
  auto client = api::Connect("default", socket);
  ASSERT_TRUE(client) << message(client);
  EXPECT_TRUE(client->GetNodes());
}

TEST_F(HomeTest, MissingSocketFailsOnTheFirstCall) {
  auto client = api::Connect("default", home_ / "none.sock");
  ASSERT_TRUE(client) << message(client);
  base::Error err = client->GetNodes().error();
  EXPECT_THAT(err.Message(), StartsWith("rpc error: code = Unavailable desc = "));
  EXPECT_EQ(err.RpcCode(), 14);
}

TEST_F(HomeTest, RelativeSocketPath) {
  apitest::DevController controller({"--socket", home_ / "c.sock"});
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_.Path());
  auto client = api::NewUNIXClient("./sub/../c.sock");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(client) << message(client);
  EXPECT_TRUE(client->GetNodes());
}

TEST_F(HomeTest, WithoutFileFallsBackToTheFirstDefaultSocket) {
  std::string first = home_ / "first.sock", second = home_ / "second.sock";
  const std::string_view candidates[] = {first, second};
  {
    apitest::DevController controller({"--socket", second, "--nodes", "2"});
    auto client = api::Connect("default", "", candidates);
    ASSERT_TRUE(client) << message(client);
    EXPECT_EQ(client->GetNodes()->nodes_size(), 2);
  }
  apitest::DevController one({"--socket", first, "--nodes", "1"});
  apitest::DevController five({"--socket", second, "--nodes", "5"});
  auto client = api::Connect("default", "", candidates);
  ASSERT_TRUE(client) << message(client);
  EXPECT_EQ(client->GetNodes()->nodes_size(), 1);
}

TEST_F(HomeTest, ConnectErrors) {
  const std::string_view noSockets[] = {"/nonexistent/velctl.sock"};
  EXPECT_EQ(message(api::Connect("prod", "", noSockets)),
            "unable to find config \"" + (home_ / "prod.yaml") +
                "\" and failed to connect to socket: unable to find a valid socket");

  // A present but invalid file never falls back to a socket.
  std::string socket = home_ / "c.sock";
  apitest::DevController controller({"--socket", socket});
  const std::string_view sockets[] = {socket};
  apitest::WriteFile(home_ / "prod.yaml", "cluster_name: prod\n");
  EXPECT_THAT(message(api::Connect("prod", "", sockets)),
              StartsWith("no valid cluster configuration found for cluster \"prod\": "));

  apitest::ClusterCerts certs = apitest::MakeClusterCerts("prod");
  cluster::Config config;
  config.ClusterName = "prod";
  config.TLS = cluster::TLSConfig{certs.clientCert, certs.serverKey, certs.caCert};  // key of another certificate
  config.Swarm = cluster::SwarmConfig{{"127.0.0.1"}, 1};
  ASSERT_FALSE(cluster::Store(config, home_ / "prod.yaml"));
  EXPECT_THAT(message(api::Connect("prod", "")),
              StartsWith("unable to connect to Velmora Control API: unable to load tls certificates: "));
}

// Mutual TLS against a controller serving the certificate of server.alpha.
class TLSTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    apitest::WriteBundleDir(certs_, home_.Path() / "bundle");
    controller_.emplace(std::vector<std::string>{"--listen", "127.0.0.1:0", "--bundle", home_ / "bundle"});
  }

  apitest::ClusterCerts certs_ = apitest::MakeClusterCerts("alpha");
  std::optional<apitest::DevController> controller_;
};

TEST_F(TLSTest, ServerNameComesFromTheFileNotTheOption) {
  storeSwarm("prod", "alpha", certs_, {"127.0.0.1"}, controller_->Port());
  auto client = api::Connect("prod", "");
  ASSERT_TRUE(client) << message(client);
  auto nodes = client->GetNodes();
  ASSERT_TRUE(nodes) << nodes.error().Message();
  EXPECT_EQ(nodes->nodes_size(), 3);
  EXPECT_FALSE(client->Close());
}

TEST_F(TLSTest, HandshakeFailuresExhaustTheAddresses) {
  const std::string failure =
      "unable to connect to Velmora Control API: unable to connect to the API server: context deadline exceeded";
  // Server certificate not valid for server.beta.
  storeSwarm("beta", "beta", certs_, {"127.0.0.1"}, controller_->Port());
  EXPECT_EQ(message(api::Connect("beta", "")), failure);

  // Client trusting another authority.
  apitest::ClusterCerts other = apitest::MakeClusterCerts("alpha");
  storeSwarm("other", "alpha", other, {"127.0.0.1"}, controller_->Port());
  EXPECT_EQ(message(api::Connect("other", "")), failure);
}

TEST_F(TLSTest, HostsAreTriedInOrder) {
  // Nothing listens on 127.0.0.2: its attempt takes the whole second.
  storeSwarm("default", "alpha", certs_, {"127.0.0.2", "127.0.0.1"}, controller_->Port());
  auto start = std::chrono::steady_clock::now();
  auto client = api::Connect("default", "");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(client) << message(client);
  EXPECT_TRUE(client->GetNodes());
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
}

class RecordingConnector final : public api::Connector {
 public:
  explicit RecordingConnector(int& closed) : closed_(closed) {}
  base::Error Close() override {
    ++closed_;
    return {};
  }

 private:
  int& closed_;
};

TEST_F(TLSTest, KubernetesForward) {
  cluster::Config config;
  config.ClusterName = "alpha";
  config.TLS = cluster::TLSConfig{certs_.clientCert, certs_.clientKey, certs_.caCert};
  config.Kubernetes = cluster::KubernetesConfig{"/kube/config", "velmora", static_cast<uint16_t>(controller_->Port())};
  // A Swarm section is ignored when a Kubernetes one is present.
  config.Swarm = cluster::SwarmConfig{{"127.0.0.2"}, 1};
  ASSERT_FALSE(cluster::Store(config, home_ / "default.yaml"));

  EXPECT_EQ(message(api::Connect("default", "")),
            "unable to connect to Velmora Control API: unable to connect to kubernetes: not implemented");

  api::SetKubernetesConnector([](const api::KubernetesOpts&) -> base::Result<std::unique_ptr<api::Connector>> {
    return base::Fail(base::Error::New("no controller pod found"));
  });
  EXPECT_EQ(message(api::Connect("default", "")),
            "unable to connect to Velmora Control API: unable to connect to kubernetes: no controller pod found");

  api::KubernetesOpts seen;
  int closed = 0;
  api::SetKubernetesConnector([&](const api::KubernetesOpts& opts) -> base::Result<std::unique_ptr<api::Connector>> {
    seen = opts;
    return std::make_unique<RecordingConnector>(closed);
  });
  auto client = api::Connect("default", "");
  ASSERT_TRUE(client) << message(client);
  EXPECT_EQ(seen.Cluster, "alpha");
  EXPECT_EQ(seen.KubeConfig, "/kube/config");
  EXPECT_EQ(seen.Namespace, "velmora");
  EXPECT_EQ(seen.ForwardedPort, std::to_string(controller_->Port()));
  EXPECT_EQ(seen.TargetPort, "55055");
  EXPECT_TRUE(client->GetNodes());
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(client->Close());
  EXPECT_EQ(closed, 1);

  // A forward that leads nowhere is stopped before the error comes back.
  controller_.reset();
  closed = 0;
  EXPECT_EQ(message(api::Connect("default", "")),
            "unable to connect to Velmora Control API: unable to connect to the API server: context deadline exceeded");
  EXPECT_EQ(closed, 1);
}

}  // namespace
