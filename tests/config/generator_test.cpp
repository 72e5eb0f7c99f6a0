// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/generator.h"

#include <gtest/gtest.h>

#include "records.h"

namespace config::generator {
namespace {

using namespace config::testrecords;

// Checks how Generate fills out a record in place: null sections are created with defaults, lists
// of records are cut or grown to one sample element, and maps gain an entry under the placeholder
// <name>. Values in scalar lists and existing map entries stay as they were. Null, flat and
// self-referencing records cover the cases where little or nothing is expanded.
TEST(Generate, ExpandsSectionsMapsAndLists) {
  options o{};
  o.Swarm = std::make_unique<swarmConfig>();
  o.Swarm->Port = 1;
  o.Swarm->Hosts = "h";
  o.Servers.resize(3);
  o.Labels["app"] = "web";
  o.Ips = {"a"};
  Generate(reflect::ValueOf(o));

  ASSERT_NE(o.Kubernetes, nullptr);
  EXPECT_EQ(o.Kubernetes->Namespace, "velmora");
  EXPECT_EQ(o.Swarm->Port, 55055);  // defaults applied again over an existing section
  EXPECT_EQ(o.Swarm->Hosts, "h");
  ASSERT_EQ(o.Servers.size(), 1u);
  EXPECT_EQ(o.Servers[0].Weight, 1);
  ASSERT_EQ(o.Mirrors.size(), 1u);
  ASSERT_NE(o.Mirrors[0], nullptr);
  EXPECT_EQ(o.Mirrors[0]->Weight, 1);
  EXPECT_EQ(o.Labels, (std::map<std::string, std::string>{{"<name>", ""}, {"app", "web"}}));
  EXPECT_EQ(o.EntryPoints.at("<name>").Address, ":8080");
  // The expansion goes through both levels of a map of maps, so the placeholder appears twice.
  EXPECT_TRUE(o.Groups.at("<name>").contains("<name>"));
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"a"}));
  // An empty list of scalars gets no sample element, unlike the lists of records above.
  EXPECT_TRUE(o.Ports.empty());
}

TEST(Generate, LeavesFlatRecordsAndNullAlone) {
  common c{};
  c.Name = "default";
  Generate(reflect::Value{});
  Generate(reflect::ValueOf(c));
  EXPECT_EQ(c.Name, "default");
}

// Refers to itself through a pointer and through a map, the two ways expansion could recurse.
struct node {
  std::string Name;
  std::unique_ptr<node> Next;
  std::map<std::string, node> Children;
  void SetDefaults() { Name = "n"; }
  static constexpr std::string_view TypeName = "test.node";
  static std::vector<reflect::Field> Fields() {
    using Self = node;
    return reflect::FieldList<Self>(VELCTL_FIELD(Name, ""), VELCTL_FIELD(Next, ""), VELCTL_FIELD(Children, ""));
  }
};

// A record that refers to itself ends the expansion instead of recursing forever.
TEST(Generate, SelfReferencingRecordTerminates) {
  node n{};
  Generate(reflect::ValueOf(n));
  // The braces above do not call SetDefaults, so this name shows that defaults were applied to the
  // record itself.
  EXPECT_EQ(n.Name, "n");
  EXPECT_EQ(n.Next, nullptr);
  EXPECT_TRUE(n.Children.empty());
}

}  // namespace
}  // namespace config::generator
