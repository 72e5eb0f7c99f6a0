// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// What the transport carries: responses far above the RPC library's default
// 4 MiB limit, and the failure of a method the server does not implement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "api/client.h"
#include "cluster/config.h"
#include "test_support.h"

namespace {

using ::testing::StartsWith;

// A static configuration of more than 64 MiB goes to the controller and comes
// back intact: above the RPC library's default limits in both directions.
void expectLargeRoundTrip(api::Client& client) {
  // Content that changes along its length, so that a lost or repeated chunk shows.
  std::string padding((size_t{64} << 20) + 4099, '\0');
  for (size_t i = 0; i < padding.size(); ++i) padding[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 65536) % 36];
  const std::string json = R"({"padding":")" + padding + "\"}";
  ASSERT_FALSE(client.Apply(json));
  auto response = client.GetStaticConfiguration();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->config().size(), json.size());
  EXPECT_TRUE(response->config() == json);
}

TEST(LargeMessages, OverTheUnixSocket) {
  apitest::TempDir dir;
  apitest::DevController controller({"--socket", dir / "c.sock"});
  auto client = api::Connect("default", (dir / "c.sock").string());
  ASSERT_TRUE(client) << client.error().Message();
  expectLargeRoundTrip(*client);
}

TEST(LargeMessages, OverMutualTLS) {
  apitest::TempDir dir;
  apitest::ClusterCerts certs = apitest::MakeClusterCerts("big");
  apitest::WriteBundleDir(certs, dir.Path() / "bundle");
  apitest::DevController controller({"--listen", "127.0.0.1:0", "--bundle", dir / "bundle"});
  cluster::Config config;
  config.ClusterName = "big";
  config.TLS = cluster::TLSConfig{certs.clientCert, certs.clientKey, certs.caCert};
  config.Swarm = cluster::SwarmConfig{{"127.0.0.1"}, static_cast<uint16_t>(controller.Port())};
  auto client = api::NewClient(config);
  ASSERT_TRUE(client) << client.error().Message();
  expectLargeRoundTrip(*client);
}

// A server that implements none of the methods answers UNIMPLEMENTED; each
// caller reports it behind its own message like any other failure.
TEST(UnimplementedMethod, ReportedThroughTheCallersMessage) {
  apitest::TempDir dir;
  const std::string socket = dir / "bare.sock";
  API::Service bare;  // every method of the generated base answers UNIMPLEMENTED
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  builder.RegisterService(&bare);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  auto client = api::Connect("default", socket);
  ASSERT_TRUE(client) << client.error().Message();
  const std::string unimplemented = "rpc error: code = Unimplemented desc = ";
  base::Error err = client->Recover();
  EXPECT_THAT(err.Message(), StartsWith(unimplemented));
  EXPECT_EQ(err.RpcCode(), 12);
  EXPECT_THAT(client->GetNodes().error().Message(), StartsWith(unimplemented));
  EXPECT_THAT(client->Apply("{}").Message(), StartsWith("unable to apply new configuration: " + unimplemented));
  EXPECT_THAT(client->Backup({"tar"}).error().Message(), StartsWith("unable to backup: " + unimplemented));
  apitest::WriteFile(dir / "in.tar", std::string(1024, '\0'));
  err = client->Restore(dir / "in.tar", false);
  EXPECT_THAT(err.Message(), StartsWith("unable to restore: " + unimplemented));
  EXPECT_EQ(err.Find(base::ErrorTag::rpcStatus).RpcCode(), 12);
  server->Shutdown();
}

}  // namespace
