// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/encoder.h"

#include <gtest/gtest.h>

#include "config/flag.h"
#include "config/generator.h"
#include "config/parser.h"
#include "records.h"

namespace config::parser {
namespace {

using namespace config::testrecords;

// Joins each row into one string and keeps the row order, so a single comparison covers names,
// defaults, descriptions and sorting.
std::vector<std::string> rowTexts(const std::vector<Flat>& rows) {
  std::vector<std::string> out;
  for (const Flat& f : rows) out.push_back(f.Name + "=" + f.Default + " (" + f.Description + ")");
  return out;
}

// The test allocates no section itself: the rows under kubernetes and swarm depend on Generate
// running before Encode. Output and Cluster, set beforehand, keep their values through Generate.
TEST(FlagEncode, SetupRecordAfterGenerate) {
  setupConfig s{};
  s.Output = "./bundle.zip";
  s.Cluster = "default";
  generator::Generate(reflect::ValueOf(s));
  auto rows = flag::Encode(reflect::ValueOf(s));
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  // Rows come in name order, a section's own row ahead of its members. That row reads false even
  // though the section is present.
  EXPECT_EQ(rowTexts(*rows), (std::vector<std::string>{
                                 "cluster=default (The cluster name to install under)",
                                 "force=false (Force the installation)",
                                 "kubernetes=false (Kubernetes configuration)",
                                 "kubernetes.forwardedport=55055 (Local port to forward the API on)",
                                 "kubernetes.kubeconfig= (Path to the Kubernetes config file)",
                                 "kubernetes.namespace=velmora (Kubernetes namespace to install Velmora in)",
                                 "onpremise=false (On-Premise configuration)",
                                 "output=./bundle.zip (The path to store the installation bundle)",
                                 "swarm=false (Swarm configuration)",
                                 "swarm.hosts= (Hosts)",
                                 "swarm.port=55055 (Port)",
                             }));
  // A null Value yields an empty list, not an error.
  EXPECT_TRUE(flag::Encode(reflect::Value{})->empty());
}

// Shows the raw text of node values: lists join with ", ", floating-point numbers have six
// decimals, and durations are nanosecond counts, so 90 s becomes 90000000000.
TEST(EncodeToNode, SkipsNullSectionsAndEmptyMapsAndHonoursOmitEmpty) {
  options o{};
  o.Kubernetes = std::make_unique<kubernetesConfig>();
  o.Ports = {1, 2, 3};
  o.Weights = {0.5};
  o.Timeout.ns = 90 * base::kSecond;
  o.Secret = "hidden";
  auto node = EncodeToNode(reflect::ValueOf(o), "korvane", OmitEmpty::no);
  ASSERT_TRUE(node.has_value());
  std::map<std::string, const Node*> byName;
  // The map points into node->Children, so node must stay alive and unchanged while byName is
  // used.
  for (const Node& child : node->Children) byName[child.Name] = &child;
  EXPECT_FALSE(byName.contains("Swarm"));   // null section
  EXPECT_FALSE(byName.contains("Labels"));  // empty map, even without omitEmpty
  EXPECT_FALSE(byName.contains("Secret"));  // label "-"
  EXPECT_TRUE(byName.contains("Name"));     // embedded fields join the record's own
  // Unlike an empty map, an empty list keeps its node, with an empty value, unless OmitEmpty::yes
  // is given.
  ASSERT_TRUE(byName.contains("Ips"));
  EXPECT_EQ(byName["Ips"]->Value, "");
  EXPECT_EQ(byName["Ports"]->Value, "1, 2, 3");
  EXPECT_EQ(byName["Weights"]->Value, "0.500000");
  EXPECT_EQ(byName["Ratio"]->Value, "0.000000");
  EXPECT_EQ(byName["Timeout"]->Value, "90000000000");
  EXPECT_EQ(byName["Kubernetes"]->Children.size(), 3u);

  auto omitted = EncodeToNode(reflect::ValueOf(o), "korvane", OmitEmpty::yes);
  ASSERT_TRUE(omitted.has_value());
  for (const Node& child : omitted->Children) {
    EXPECT_NE(child.Name, "Ips");
    EXPECT_NE(child.Name, "Cluster");
  }
}

// Having no fields, a section of this type can never have child nodes.
struct empty {
  static constexpr std::string_view TypeName = "test.empty";
  static std::vector<reflect::Field> Fields() { return reflect::FieldList<empty>(); }
};
// Both sections share a type and differ only in the label, so any difference in their nodes comes
// from allowEmpty.
struct holder {
  std::unique_ptr<empty> On;
  std::unique_ptr<empty> Off;
  static constexpr std::string_view TypeName = "test.holder";
  static std::vector<reflect::Field> Fields() {
    using Self = holder;
    return reflect::FieldList<Self>(VELCTL_FIELD(On, R"(label:"allowEmpty")"), VELCTL_FIELD(Off, ""));
  }
};

TEST(EncodeToNode, AllowEmptySectionWithoutChildrenIsTrue) {
  // Both pointers are set, so Off is dropped for having no children, not for being null.
  holder h{std::make_unique<empty>(), std::make_unique<empty>()};
  auto node = EncodeToNode(reflect::ValueOf(h), "korvane", OmitEmpty::no);
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->Children.size(), 1u);
  EXPECT_EQ(node->Children[0].Name, "On");
  EXPECT_EQ(node->Children[0].Value, "true");
}

// The list is written as one node named backend, which has no room for a second element. The count
// alone triggers the error; the elements are left at their defaults.
TEST(EncodeToNode, SliceAsStructHoldsAtMostOneElement) {
  options o{};
  o.Backends.resize(2);
  auto node = EncodeToNode(reflect::ValueOf(o), "korvane", OmitEmpty::no);
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error().Message(), "node backend has too many slice entries: 2");
}

// The same duration type is written in different ways: Timeout and Delay both hold 90 s, yet one
// row reads 90 and the other 1m30s.
TEST(EncodeToFlat, OptionsRowsDurationsMapsAndLists) {
  options o{};
  o.Timeout.ns = 90 * base::kSecond;
  o.Delay.ns = 90 * base::kSecond;
  o.EntryPoints["web"].Address = ":80";
  o.EntryPoints["web"].Grace.ns = 1500 * base::kMillisecond;
  o.Servers.resize(1);
  o.Servers[0].Timeout.ns = 2 * base::kSecond;
  o.Labels["app"] = "web";
  o.Backends.resize(1);
  o.Backends[0].URL = "b";
  auto node = EncodeToNode(reflect::ValueOf(o), "korvane", OmitEmpty::yes);
  ASSERT_TRUE(node.has_value());
  // Binding changes the tree in place and has to come before EncodeToFlat.
  base::Error bound = AddMetadata(reflect::ValueOf(o), &*node);
  ASSERT_FALSE(bound) << bound.Message();
  auto rows = EncodeToFlat(reflect::ValueOf(o), *node, {.Case = "", .Separator = ".", .SkipRoot = true});
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  // The map serves lookups by name, while the vector keeps the order in which rows were produced,
  // which the map would hide.
  std::map<std::string, std::string> defaults;
  std::vector<std::string> names;
  for (const Flat& f : *rows) {
    defaults[f.Name] = f.Default;
    names.push_back(f.Name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(defaults["timeout"], "90");
  EXPECT_EQ(defaults["delay"], "1m30s");
  // A map entry gets a row of its own, reading false, ahead of its fields' rows.
  EXPECT_EQ(defaults["entrypoints.web"], "false");
  EXPECT_EQ(defaults["entrypoints.web.address"], ":80");
  EXPECT_EQ(defaults["entrypoints.web.grace"], "1.5s");
  EXPECT_EQ(defaults["labels.app"], "web");
  EXPECT_EQ(defaults["backend.url"], "b");
  // Inside a list element a duration shows its raw count of nanoseconds.
  EXPECT_EQ(defaults["servers[0].timeout"], "2000000000");
  // at() throws if the row is missing; operator[] would insert an empty string and the check would
  // pass wrongly.
  EXPECT_EQ(defaults.at("servers"), "");  // a list of records has a row of its own
  EXPECT_FALSE(defaults.contains("servers[0]"));
  EXPECT_FALSE(defaults.contains("entrypoints"));
  // The entry's row takes its description from the map field.
  for (const Flat& f : *rows) {
    if (f.Name == "entrypoints.web") {
      EXPECT_EQ(f.Description, "Entry points");
    }
  }
}

TEST(EncodeToFlat, NamingOptionsAndErrors) {
  setupConfig s{};
  s.Kubernetes = std::make_unique<kubernetesConfig>();
  auto node = EncodeToNode(reflect::ValueOf(s), "korvane", OmitEmpty::no);
  ASSERT_TRUE(node.has_value());

  // The tree is not bound yet, so encoding stops at the root and the error names it.
  auto unbound = EncodeToFlat(reflect::ValueOf(s), *node, {});
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().Message(), "missing node type: korvane");

  ASSERT_FALSE(AddMetadata(reflect::ValueOf(s), &*node));
  // Case and Separator shape the whole path: kubernetes.forwardedport becomes
  // KUBERNETES_FORWARDEDPORT.
  auto upper = EncodeToFlat(reflect::ValueOf(s), *node, {.Case = "UPPER", .Separator = "_", .SkipRoot = true});
  ASSERT_TRUE(upper.has_value());
  EXPECT_TRUE(std::any_of(upper->begin(), upper->end(),
                          [](const Flat& f) { return f.Name == "KUBERNETES_FORWARDEDPORT"; }));
  // With SkipRoot off, the root's name leads the path, but the first row is still a field's.
  auto rooted = EncodeToFlat(reflect::ValueOf(s), *node, {.Case = "", .Separator = ".", .SkipRoot = false});
  ASSERT_TRUE(rooted.has_value());
  EXPECT_EQ(rooted->front().Name, "korvane.cluster");
  EXPECT_TRUE(EncodeToFlat(reflect::Value{}, *node, {})->empty());
}

}  // namespace
}  // namespace config::parser
