// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The client's mutual-TLS settings against a server that requires a client
// certificate of the cluster's authority.
#include <gtest/gtest.h>

#include <chrono>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "api/credentials.h"
#include "cluster/config.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// Makes one call with `client` settings, checked against `serverName`, to a
// server over 127.0.0.1 that presents the server certificate of `server` and
// takes only clients of its authority. The server has no methods, so a call
// that passed the handshake on both sides ends UNIMPLEMENTED.
grpc::StatusCode call(const apitest::ClusterCerts& server, const grpc::SslCredentialsOptions& client,
                      const std::string& serverName) {
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = server.caCert;
  options.pem_key_cert_pairs.push_back({server.serverKey, server.serverCert});
  grpc::CallbackGenericService service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port);
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> srv = builder.BuildAndStart();
  if (!srv || port == 0) return grpc::StatusCode::INTERNAL;

  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(serverName);
  grpc::GenericStub stub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(client), args));
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::ByteBuffer request, response;
  grpc::Status status;
  auto rpc = stub.PrepareUnaryCall(&ctx, "/API/GetNodes", request, &cq);
  rpc->StartCall();
  rpc->Finish(&response, &status, nullptr);
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  srv->Shutdown(std::chrono::system_clock::now());
  return status.error_code();
}

grpc::SslCredentialsOptions options(const std::string& cert, const std::string& key, const std::string& ca) {
  auto tls = api::ClientTLSOptions(cluster::TLSConfig{cert, key, ca});
  EXPECT_TRUE(tls) << tls.error().Message();
  return tls.value_or(grpc::SslCredentialsOptions{});
}

TEST(ClientTLSOptions, MutualTLSOverGRPC) {
  const apitest::ClusterCerts alpha = apitest::MakeClusterCerts("alpha");
  const apitest::ClusterCerts other = apitest::MakeClusterCerts("alpha");  // another authority, the same names

  auto client = options(alpha.clientCert, alpha.clientKey, alpha.caCert);
  EXPECT_EQ(client.pem_root_certs, alpha.caCert) << "only the cluster's authority is trusted";
  EXPECT_EQ(call(alpha, client, "server.alpha"), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(call(alpha, client, "localhost"), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(call(alpha, client, "server.beta"), grpc::StatusCode::UNAVAILABLE) << "wrong server name";
  // A client of another authority trusts neither the server nor is trusted by it.
  EXPECT_EQ(call(alpha, options(other.clientCert, other.clientKey, other.caCert), "server.alpha"),
            grpc::StatusCode::UNAVAILABLE);
  // A client that trusts the server but presents a certificate of another authority.
  EXPECT_EQ(call(alpha, options(other.clientCert, other.clientKey, alpha.caCert), "server.alpha"),
            grpc::StatusCode::UNAVAILABLE);

  auto mismatch = api::ClientTLSOptions(cluster::TLSConfig{alpha.clientCert, other.clientKey, alpha.caCert});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(), "tls: private key does not match public key");
}

}  // namespace
