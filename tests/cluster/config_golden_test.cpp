// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The cluster file's bytes are pinned by files written before the reader and
// the writer moved to the shared YAML layer: a record writes exactly these
// bytes, and each file reads back into a record that writes it again unchanged.
#include <gtest/gtest.h>

#include "base/file_or_content.h"
#include "cluster/config.h"

namespace {

std::string testdata(const std::string& name) {
  auto text = base::ReadFile(std::string(VELCTL_SOURCE_DIR) + "/tests/cluster/testdata/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

cluster::TLSConfig certificates() {
  return {testdata("client.pem"), testdata("client-key.pem"), testdata("ca.pem")};
}

struct Golden {
  const char* file;
  cluster::Config config;
};

std::vector<Golden> goldens() {
  std::vector<Golden> out;
  cluster::Config kubernetes;
  kubernetes.ClusterName = "alpha";
  kubernetes.TLS = certificates();
  kubernetes.Kubernetes = cluster::KubernetesConfig{"/home/u/.kube/config", "velmora", 55055};
  out.push_back({"kubernetes.yaml", kubernetes});

  cluster::Config swarm;
  swarm.ClusterName = "prod-eu";
  swarm.TLS = certificates();
  swarm.Swarm = cluster::SwarmConfig{{"10.0.0.1", "fd00::1", "node-a.example", "yes", "1:20", "2001-01-01"}, 2377};
  out.push_back({"swarm.yaml", swarm});

  // Both ways of reaching the API, no TLS material, texts that need quoting.
  cluster::Config both;
  both.ClusterName = "123";
  both.Kubernetes = cluster::KubernetesConfig{"", "", 0};
  both.Swarm = cluster::SwarmConfig{{}, 0};
  out.push_back({"both.yaml", both});
  return out;
}

TEST(ClusterFileGoldenTest, WritesTheSameBytes) {
  for (const Golden& g : goldens()) {
    const std::string want = testdata(g.file);
    auto text = cluster::EncodeConfig(g.config);
    ASSERT_TRUE(text) << g.file << ": " << text.error().Message();
    EXPECT_EQ(*text, want) << g.file;

    auto back = cluster::DecodeConfig(want);
    ASSERT_TRUE(back) << g.file << ": " << back.error().Message();
    EXPECT_EQ(*back, g.config) << g.file;
    auto again = cluster::EncodeConfig(*back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want) << g.file;
  }
}

}  // namespace
