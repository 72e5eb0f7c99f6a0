// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/env.h"

#include <gtest/gtest.h>

#include "records.h"

namespace config::env {
namespace {

using namespace config::testrecords;
using Entries = std::vector<std::string>;

// Feeds literal lists of NAME=value entries to the environment decoder and checks which are
// selected and what reaches the record. Selection compares names by their start: velmora_cluster
// is dropped for its case, while VELMORA_CLUSTERS passes because it begins with VELMORA_CLUSTER.
// Decoding then binds the rest of the name to fields, and there such a near miss becomes an error.
TEST(FindPrefixedEnvVars, SelectsByFieldPrefixesCaseSensitively) {
  setupConfig s{};
  const Entries entries = {"PATH=/bin",         "VELMORA_CLUSTER=prod", "velmora_cluster=low",
                           "VELMORA_CLUSTERS=x", "VELMORA_FORCE=1",      "VELMORA_KUBERNETES_NAMESPACE=n"};
  // Field order (Force, Kubernetes, ..., Cluster), then entry order.
  EXPECT_EQ(FindPrefixedEnvVars(entries, DefaultNamePrefix, reflect::ValueOf(s)),
            (Entries{"VELMORA_FORCE=1", "VELMORA_KUBERNETES_NAMESPACE=n", "VELMORA_CLUSTER=prod", "VELMORA_CLUSTERS=x"}));
  // A null record has no fields to build prefixes from, so nothing matches.
  EXPECT_TRUE(FindPrefixedEnvVars(entries, DefaultNamePrefix, reflect::Value{}).empty());

  // Fields of an embedded record count as the record's own.
  options o{};
  // The embedding field's own name gives no prefix, so VELMORA_COMMON is passed over.
  EXPECT_EQ(FindPrefixedEnvVars({"VELMORA_NAME=n", "VELMORA_COMMON=c"}, DefaultNamePrefix, reflect::ValueOf(o)),
            (Entries{"VELMORA_NAME=n"}));
}

TEST(EnvDecode, FillsTheRecord) {
  setupConfig s{};
  // A false error means success. NOEQUALS lacks the prefix, so its missing equals sign does no
  // harm.
  ASSERT_FALSE(Decode({"VELMORA_KUBERNETES_NAMESPACE=prod", "VELMORA_FORCE=1", "VELMORA_CLUSTER=a", "NOEQUALS",
                       "VELMORA_CLUSTER=b"},
                      DefaultNamePrefix, reflect::ValueOf(s)));
  EXPECT_TRUE(s.Force);
  EXPECT_EQ(s.Cluster, "b");  // the later entry wins
  ASSERT_NE(s.Kubernetes, nullptr);
  EXPECT_EQ(s.Kubernetes->Namespace, "prod");
  // No entry sets the port; the value comes from the defaults applied when the section is created.
  EXPECT_EQ(s.Kubernetes->ForwardedPort, 55055);

  options o{};
  // Index 1 is listed before index 0 on purpose: the list must follow the sorted names, not the
  // entry order.
  ASSERT_FALSE(Decode({"VELMORA_SERVERS_1_URL=b", "VELMORA_SERVERS_0_URL=a", "VELMORA_LABELS_APP=web",
                       "VELMORA_IPS=x,y"},
                      DefaultNamePrefix, reflect::ValueOf(o)));
  ASSERT_EQ(o.Servers.size(), 2u);
  EXPECT_EQ(o.Servers[0].URL, "a");
  EXPECT_EQ(o.Servers[1].URL, "b");
  // The map key comes out in lower case, although the variable spells it APP.
  EXPECT_EQ(o.Labels.at("app"), "web");
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"x", "y"}));
}

TEST(EnvDecode, Errors) {
  const std::pair<Entries, std::string> cases[] = {
      {{"VELMORA_CLUSTERS=x"}, "field not found, node: clusters"},
      {{"VELMORA_CLUSTER_NAME=x"}, "invalid node cluster: string"},
      {{"VELMORA_FORCE=yes"}, R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
  };
  for (const auto& [entries, message] : cases) {
    setupConfig s{};
    base::Error err = Decode(entries, DefaultNamePrefix, reflect::ValueOf(s));
    ASSERT_TRUE(err) << entries[0];
    EXPECT_EQ(err.Message(), message);
  }
  setupConfig s{};
  // With no entries given, the error can come only from the check of the prefix itself.
  for (std::string_view prefix : {"_", "VELMORA", "-_"}) {
    base::Error err = Decode({}, prefix, reflect::ValueOf(s));
    ASSERT_TRUE(err) << prefix;
    EXPECT_EQ(err.Message(), "invalid prefix \"" + std::string(prefix) +
                                 "\", the prefix pattern must match the following pattern: [a-zA-Z0-9]+_");
  }
}

TEST(EnvDecode, NothingSelectedLeavesDefaults) {
  setupConfig s{};
  s.Cluster = "default";
  ASSERT_FALSE(Decode({"HOME=/root"}, DefaultNamePrefix, reflect::ValueOf(s)));
  EXPECT_EQ(s.Cluster, "default");
}

}  // namespace
}  // namespace config::env
