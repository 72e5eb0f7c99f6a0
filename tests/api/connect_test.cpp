// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// How Connect reaches a cluster: named socket, configuration file with mutual
// TLS (Swarm hosts or a Kubernetes forward), default sockets, and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "api/client.h"
#include "cluster/config.h"
#include "test_support.h"

namespace {

using ::testing::StartsWith;

// Points VELMORA_HOME at a temporary directory for one test.
class HomeTest : public ::testing::Test {
 protected:
  // Connect looks for `<name>.yaml` in this directory, so the variable has to be set before a test
  // connects. The final 1 replaces a value that is already there.
  void SetUp() override { ::setenv("VELMORA_HOME", home_.Path().c_str(), 1); }
  // The environment is shared by the whole process, so the variable would otherwise still point at
  // this test's directory in later tests.
  void TearDown() override { ::unsetenv("VELMORA_HOME"); }

  // The two names play different parts: `fileName` is what Connect is asked for, while
  // `clusterName` decides the server name checked in the handshake. With "prod" and "alpha",
  // prod.yaml is written and the controller must prove to be server.alpha.
  void storeSwarm(const std::string& fileName, const std::string& clusterName, const apitest::ClusterCerts& certs,
                  std::vector<std::string> hosts, int port) {
    cluster::Config config;
    config.ClusterName = clusterName;
    config.TLS = cluster::TLSConfig{certs.clientCert, certs.clientKey, certs.caCert};
    config.Swarm = cluster::SwarmConfig{std::move(hosts), static_cast<uint16_t>(port)};
    // A fatal assertion returns only from this helper. The calling test is marked as failed but
    // carries on.
    ASSERT_FALSE(cluster::Store(config, home_ / (fileName + ".yaml")));
  }

  apitest::TempDir home_;
};

// Turns either outcome into text, so a connection that should have failed shows up as a readable
// mismatch rather than a read of an error that is not there.
std::string message(const base::Result<api::Client>& client) {
  return client ? std::string("<connected>") : client.error().Message();
}

// `text` as a YAML block scalar's body, indented by four blanks.
std::string indent(const std::string& text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // Without a final newline the last character ends the line, so `from` becomes the text's size
    // and the loop stops. For "a\nb" the second round has from = 2 and end = 2, adds "    b", and
    // the newline follows after the loop.
    if (end == std::string::npos) end = text.size() - 1;
    out += "    " + text.substr(from, end + 1 - from);
    from = end + 1;
  }
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

TEST_F(HomeTest, NamedSocketIgnoresTheConfigurationFile) {
  // This file lacks the TLS and host sections and would be rejected if it were read, so a working
  // call shows that the named socket wins.
  apitest::WriteFile(home_ / "default.yaml", "cluster_name: broken\n");
  std::string socket = home_ / "c.sock";
  apitest::DevController controller({"--socket", socket});
  auto client = api::Connect("default", socket);
  ASSERT_TRUE(client) << message(client);
  EXPECT_TRUE(client->GetNodes());
}

TEST_F(HomeTest, MissingSocketFailsOnTheFirstCall) {
  auto client = api::Connect("default", (home_ / "none.sock").string());
  // Connecting to a socket path does not dial it, so even a missing socket yields a client. The
  // failure appears with the first call, as code 14, gRPC's UNAVAILABLE.
  ASSERT_TRUE(client) << message(client);
  base::Error err = client->GetNodes().error();
  EXPECT_THAT(err.Message(), StartsWith("rpc error: code = Unavailable desc = "));
  EXPECT_EQ(err.RpcCode(), 14);
}

TEST_F(HomeTest, RelativeSocketPath) {
  apitest::DevController controller({"--socket", home_ / "c.sock"});
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_.Path());
  // The directory "sub" is never created, so the path works only if ".." is resolved as text,
  // without asking the file system.
  auto client = api::NewUNIXClient("./sub/../c.sock");
  // Going back before the first call shows that the path was made absolute when the client was
  // created. Doing it ahead of the assertion keeps a failure from leaving later tests in the wrong
  // directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(client) << message(client);
  EXPECT_TRUE(client->GetNodes());
}

TEST_F(HomeTest, WithoutFileFallsBackToTheFirstDefaultSocket) {
  std::string first = home_ / "first.sock", second = home_ / "second.sock";
  const std::string_view candidates[] = {first, second};
  {
    // Node counts tell the controllers apart: 2 here, then 1 on the first path and 5 on the
    // second. The inner scope stops this controller before another one takes the same socket path.
    apitest::DevController controller({"--socket", second, "--nodes", "2"});
    auto client = api::Connect("default", "", candidates);
    ASSERT_TRUE(client) << message(client);
    EXPECT_EQ(client->GetNodes()->size(), 2);
  }
  apitest::DevController one({"--socket", first, "--nodes", "1"});
  apitest::DevController five({"--socket", second, "--nodes", "5"});
  auto client = api::Connect("default", "", candidates);
  ASSERT_TRUE(client) << message(client);
  EXPECT_EQ(client->GetNodes()->size(), 1);
}

TEST_F(HomeTest, ConnectErrors) {
  const std::string_view noSockets[] = {"/nonexistent/velctl.sock"};
  EXPECT_EQ(message(api::Connect("prod", "", noSockets)),
            "unable to find config \"" + (home_ / "prod.yaml").string() +
                "\" and failed to connect to socket: unable to find a valid socket");

  // A present but invalid file never falls back to a socket.
  std::string socket = home_ / "c.sock";
  apitest::DevController controller({"--socket", socket});
  const std::string_view sockets[] = {socket};
  apitest::WriteFile(home_ / "prod.yaml", "cluster_name: prod\n");
  // A live controller is listening on the candidate socket, so a fallback would have succeeded and
  // shown "<connected>".
  EXPECT_THAT(message(api::Connect("prod", "", sockets)),
              StartsWith("no valid cluster configuration found for cluster \"prod\": "));

  apitest::ClusterCerts certs = apitest::MakeClusterCerts("prod");
  cluster::Config config;
  config.ClusterName = "prod";
  config.TLS = cluster::TLSConfig{certs.clientCert, certs.serverKey, certs.caCert};  // key of another certificate
  config.Swarm = cluster::SwarmConfig{{"127.0.0.1"}, 1};
  // Store accepts the mismatched pair, which is only found out when Connect loads it. That happens
  // before dialling, so nothing has to listen on the address above.
  ASSERT_FALSE(cluster::Store(config, home_ / "prod.yaml"));
  EXPECT_THAT(message(api::Connect("prod", "")),
              StartsWith("unable to connect to Velmora Control API: unable to load tls certificates: "));
}

// Mutual TLS against a controller serving the certificate of server.alpha.
class TLSTest : public HomeTest {
 protected:
  void SetUp() override {
    // The base must run first to set the home directory variable, which this override would
    // otherwise leave unset.
    HomeTest::SetUp();
    apitest::WriteBundleDir(certs_, home_.Path() / "bundle");
    // The controller reads the bundle from disk, so it can start only after the files are written.
    // That is why it is an optional filled here and not a plain member. Port 0 lets the system
    // choose a free port, which Port() reports.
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
  EXPECT_EQ(nodes->size(), 3);
  EXPECT_FALSE(client->Close());
}

TEST_F(TLSTest, HandshakeFailuresExhaustTheAddresses) {
  const std::string failure =
      "unable to connect to Velmora Control API: unable to connect to the API server: context deadline exceeded";
  // Server certificate not valid for server.beta.
  storeSwarm("beta", "beta", certs_, {"127.0.0.1"}, controller_->Port());
  // The handshake's own reason is not passed on: a wrong name and an unknown authority both end in
  // the same deadline message.
  EXPECT_EQ(message(api::Connect("beta", "")), failure);

  // Client trusting another authority.
  apitest::ClusterCerts other = apitest::MakeClusterCerts("alpha");
  // The cluster name matches the server's certificate this time, so the authority is the only
  // thing that can fail.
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

// Swarm hosts given as an IPv4 address, an IPv6 literal and a name: the first
// one does not answer (nothing listens there), so the second is reached after
// its one-second attempt.
TEST_F(HomeTest, SwarmHostsOfEveryKind) {
  apitest::ClusterCerts certs = apitest::MakeClusterCerts("alpha");
  apitest::WriteBundleDir(certs, home_.Path() / "bundle");
  struct Case {
    std::string listen;
    std::vector<std::string> hosts;
  } cases[] = {
      {"127.0.0.1:0", {"::1", "localhost"}},
      {"[::1]:0", {"127.0.0.1", "::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    apitest::DevController controller({"--listen", c.listen, "--bundle", home_ / "bundle", "--nodes", "2"});
    // Each round starts a controller on a newly chosen port, so the file has to be written again
    // before connecting.
    storeSwarm("default", "alpha", certs, c.hosts, controller.Port());
    auto start = std::chrono::steady_clock::now();
    auto client = api::Connect("default", "");
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(client) << message(client);
    auto nodes = client->GetNodes();
    ASSERT_TRUE(nodes) << nodes.error().Message();
    EXPECT_EQ(nodes->size(), 2);
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
  }
}

// The controller's mutual TLS is real: a client without a certificate of the
// cluster's authority gets no answer, and velctl refuses a file without one.
TEST_F(TLSTest, ClientCertificateIsRequired) {
  // Calls through gRPC directly, because Connect rejects a configuration without a client
  // certificate before anything reaches the controller.
  auto call = [&](const std::string& cert, const std::string& key) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = certs_.caCert;
    tls.pem_cert_chain = cert;
    tls.pem_private_key = key;
    grpc::ChannelArguments args;
    // The address dialled is an IP, while the name to be verified is the cluster's, so it has to
    // be given separately.
    args.SetSslTargetNameOverride("server.alpha");
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(controller_->Port()),
                                             grpc::SslCredentials(tls), args);
    auto stub = API::NewStub(channel);
    grpc::ClientContext context;
    // Keeps a stuck handshake from hanging the test. Running out of time would give
    // DEADLINE_EXCEEDED, so it cannot pass for the UNAVAILABLE expected below.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    google::protobuf::Empty request;
    GetNodesResponse response;
    return stub->GetNodes(&context, request, &response).error_code();
  };
  // The accepted call comes first to show that the address, authority and name are right, which
  // leaves the client certificate as the cause of the refusals after it.
  EXPECT_EQ(call(certs_.clientCert, certs_.clientKey), grpc::StatusCode::OK);
  EXPECT_EQ(call("", ""), grpc::StatusCode::UNAVAILABLE);
  apitest::ClusterCerts other = apitest::MakeClusterCerts("alpha");
  EXPECT_EQ(call(other.clientCert, other.clientKey), grpc::StatusCode::UNAVAILABLE);

  // Written by hand so that the `cert` key can be left out. The keys under `tls` sit two blanks
  // deep, so the PEM lines need more than that to belong to their block, and indent() gives them
  // four.
  apitest::WriteFile(home_ / "nocert.yaml",
                     "cluster_name: alpha\ntls:\n  key: |\n" + indent(certs_.clientKey) + "  ca: |\n" +
                         indent(certs_.caCert) + "swarm:\n  hosts: [127.0.0.1]\n  port: " +
                         std::to_string(controller_->Port()) + "\n");
  EXPECT_EQ(message(api::Connect("nocert", "")),
            "no valid cluster configuration found for cluster \"nocert\": invalidation configuration: invalid tls "
            "client certificate");
}

// Stands in for a real forward and counts how often it is closed. The client takes ownership of
// the connector, so the count lives in the test, which can still read it once the connector is
// gone.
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
  // Port 0: the forward's listener picks its own, and that one is dialled.
  config.Kubernetes = cluster::KubernetesConfig{"/kube/config", "velmora", 0};
  // A Swarm section is ignored when a Kubernetes one is present.
  config.Swarm = cluster::SwarmConfig{{"127.0.0.2"}, 1};
  ASSERT_FALSE(cluster::Store(config, home_ / "default.yaml"));

  // Without a replacement, the real forward is opened.
  EXPECT_EQ(message(api::Connect("default", "")),
            "unable to connect to Velmora Control API: unable to connect to kubernetes: unable to build kubernetes "
            "configuration from config path: open /kube/config: no such file or directory");

  // The fourth argument of Connect replaces the function that opens the forward. Its error text
  // must come through unchanged behind Connect's prefix.
  auto failing = [](const kube::KubernetesOpts&) -> base::Result<api::PortForward> {
    return base::Fail(base::Error::New("no controller pod found"));
  };
  EXPECT_EQ(message(api::Connect("default", "", api::kDefaultSockets, failing)),
            "unable to connect to Velmora Control API: unable to connect to kubernetes: no controller pod found");

  kube::KubernetesOpts seen;
  // A value other than the expected 0, so the check below fails if the options were never handed
  // over.
  seen.ForwardedPort = 1;
  int closed = 0;
  auto recording = [&](const kube::KubernetesOpts& opts) -> base::Result<api::PortForward> {
    seen = opts;
    return api::PortForward{std::make_unique<RecordingConnector>(closed), static_cast<uint16_t>(controller_->Port())};
  };
  auto client = api::Connect("default", "", api::kDefaultSockets, recording);
  ASSERT_TRUE(client) << message(client);
  EXPECT_EQ(seen.Cluster, "alpha");
  EXPECT_EQ(seen.KubeConfig, "/kube/config");
  EXPECT_EQ(seen.Namespace, "velmora");
  EXPECT_EQ(seen.ForwardedPort, 0);
  // The stored file names no target port, so this value has to come from Connect itself.
  EXPECT_EQ(seen.TargetPort, 55055);
  EXPECT_TRUE(client->GetNodes());
  // The forward must stay open as long as the client is in use, and closing the client must close
  // it exactly once.
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(client->Close());
  EXPECT_EQ(closed, 1);

  // A forward that leads nowhere is stopped before the error comes back.
  controller_.reset();
  closed = 0;
  EXPECT_EQ(message(api::Connect("default", "", api::kDefaultSockets, recording)),
            "unable to connect to Velmora Control API: unable to connect to the API server: context deadline exceeded");
  EXPECT_EQ(closed, 1);
}

}  // namespace
