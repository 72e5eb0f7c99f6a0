// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The Docker Engine API client against a real daemon in Swarm mode, over its
// Unix socket and over TCP with mutual TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/client.h"
#include "docker/dockerd_fixture.h"
#include "support/requirements.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class RealDaemon : public dockertest::DockerdSuite {};

TEST_F(RealDaemon, ListsTheSwarmNodesByRole) {
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  docker::Environment env;
  env.host = daemon->UnixHost();
  auto client = docker::NewClient(env);
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  auto managers = (*client)->NodeList("manager");
  ASSERT_TRUE(managers.has_value()) << managers.error().Message();
  ASSERT_EQ(managers->size(), 1u);
  EXPECT_EQ((*managers)[0], daemon->NodeID());

  auto workers = (*client)->NodeList("worker");
  ASSERT_TRUE(workers.has_value()) << workers.error().Message();
  EXPECT_TRUE(workers->empty());

  // The empty role is sent as is; this daemon takes it as no restriction.
  auto any = (*client)->NodeList("");
  ASSERT_TRUE(any.has_value()) << any.error().Message();
  ASSERT_EQ(any->size(), 1u);
  EXPECT_EQ((*any)[0], daemon->NodeID());

  auto bogus = (*client)->NodeList("bogus");
  ASSERT_FALSE(bogus.has_value());
  EXPECT_EQ(bogus.error().Message(), "Error response from daemon: Invalid role filter: 'bogus'");
}

TEST_F(RealDaemon, ListsTheNodesOverMutualTLS) {
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  struct Case {
    std::string host;
    std::string certPath;
    std::string error;  // empty: the listing works
  };
  const std::string tcp = daemon->TCPHost();
  const std::string byName = "tcp://localhost:" + tcp.substr(tcp.rfind(':') + 1);
  const std::string good = daemon->ClientCerts().string();
  const std::vector<Case> cases = {
      {tcp, good, ""},
      {tcp, daemon->ForeignClientCerts().string(),
       "cannot connect to the Docker daemon at " + tcp + ": the daemon refused the client certificate: "},
      {tcp, daemon->ForeignAuthorityCerts().string(),
       "cannot connect to the Docker daemon at " + tcp +
           ": certificate verify failed: unable to get local issuer certificate"},
      // The daemon's certificate does not name localhost.
      {byName, good,
       "cannot connect to the Docker daemon at " + byName + ": certificate verify failed: hostname mismatch"},
  };
  for (const Case& c : cases) {
    docker::Environment env;
    env.host = c.host;
    env.tlsVerify = "1";
    env.certPath = c.certPath;
    auto client = docker::NewClient(env);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    auto nodes = (*client)->NodeList("manager");
    if (c.error.empty()) {
      ASSERT_TRUE(nodes.has_value()) << nodes.error().Message();
      ASSERT_EQ(nodes->size(), 1u);
      EXPECT_EQ((*nodes)[0], daemon->NodeID());
    } else {
      ASSERT_FALSE(nodes.has_value()) << c.host << " " << c.certPath;
      EXPECT_THAT(nodes.error().Message(), StartsWith(c.error));
    }
  }

  // Plain HTTP to the TLS port is answered, but not with a node listing.
  docker::Environment plain;
  plain.host = daemon->TCPHost();
  auto client = docker::NewClient(plain);
  ASSERT_TRUE(client.has_value());
  auto nodes = (*client)->NodeList("manager");
  ASSERT_FALSE(nodes.has_value());
  EXPECT_THAT(nodes.error().Message(), HasSubstr("HTTPS"));
}

// The daemon at an IPv6 address, written in brackets as DOCKER_HOST has it:
// dialled, verified for the address and asked with "Host: [::1]:PORT".
TEST_F(RealDaemon, ListsTheNodesAtAnIPv6Address) {
  dockertest::Dockerd* daemon = Daemon();
  VELCTL_NEEDS(daemon != nullptr, WhyNot());
  VELCTL_NEEDS(!daemon->TCP6Host().empty(), "the system has no IPv6 loopback address");
  docker::Environment env;
  env.host = daemon->TCP6Host();
  env.tlsVerify = "1";
  env.certPath = daemon->ClientCerts().string();
  auto client = docker::NewClient(env);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto nodes = (*client)->NodeList("manager");
  ASSERT_TRUE(nodes.has_value()) << nodes.error().Message();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0], daemon->NodeID());
}

}  // namespace
