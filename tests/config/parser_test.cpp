// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/parser.h"

#include <gtest/gtest.h>

#include "records.h"

namespace config::parser {
namespace {

using namespace config::testrecords;

// Follows dotted labels through the parser: DecodeToNode builds a tree of names and values,
// AddMetadata binds its nodes to the fields of a record, and Fill writes the values. Fill depends
// on that binding and refuses a root without it. Decode goes from labels to filled record in one
// call, and most tests use it to check conversions, defaults and error texts. Failures are
// compared as strings, where an empty one means success.
std::string errorText(const base::Error& err) { return err ? err.Message() : ""; }

// The tree as one line: each node's name, then what is set of field name,
// description, kind, tag, switched-off mark and value, then its children.
std::string treeText(const Node& node) {
  // Parts that are unset are left out, so a tree that has not been bound shows names and values
  // only. Children are printed in stored order, which makes the comparison check their order as
  // well.
  std::string out = node.Name;
  if (!node.FieldName.empty()) out += " field=" + node.FieldName;
  if (!node.Description.empty()) out += " description=" + node.Description;
  // Invalid is the kind of a node that has not been bound to a field yet.
  if (node.Kind != reflect::Kind::Invalid) out += " kind=" + std::string(reflect::KindName(node.Kind));
  if (!node.Tag.empty()) out += " tag=" + node.Tag;
  if (node.Disabled) out += " disabled";
  if (!node.Value.empty()) out += " value=" + node.Value;
  if (node.Children.empty()) return out;
  out += " {";
  for (size_t i = 0; i < node.Children.size(); ++i) out += (i > 0 ? ", " : "") + treeText(node.Children[i]);
  return out + "}";
}

// Decodes labels under the root "korvane" into o; the error text, or "".
std::string decode(const Labels& labels, options& o) {
  return errorText(Decode(labels, reflect::ValueOf(o), DefaultRootName));
}

TEST(DecodeToNode, BuildsTreeInSortedKeyOrderFoldingCase) {
  // Upper case sorts before lower case, so Namespace comes first and names the node; namespace
  // then folds into the same node and its value b replaces a.
  auto node = DecodeToNode({{"korvane.namespace", "b"},
                            {"korvane.Namespace", "a"},
                            {"korvane.servers[0].url", "x"},
                            {"korvane.servers[0].weight", "2"}},
                           "korvane");
  ASSERT_TRUE(node.has_value());
  // Two layers are checked: the outer one tells whether parsing failed, the inner one whether any
  // label was selected.
  ASSERT_TRUE(node->has_value());
  EXPECT_EQ(treeText(**node), "korvane {Namespace value=b, servers {[0] {url value=x, weight value=2}}}");
}

TEST(DecodeToNode, SelectsByFilterAndReportsNothingSelected) {
  auto none = DecodeToNode({}, "korvane");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The filter is in upper case to show that it matches whatever the case. The force label is
  // outside it and leaves no node.
  std::vector<std::string> filters = {"KORVANE.CLUSTER"};
  auto node = DecodeToNode({{"korvane.cluster", "a"}, {"korvane.force", "true"}}, "korvane", filters);
  ASSERT_TRUE(node.has_value() && node->has_value());
  ASSERT_EQ((*node)->Children.size(), 1u);
  EXPECT_EQ((*node)->Children[0].Name, "cluster");
}

TEST(DecodeToNode, RefusesMalformedLabels) {
  // The root, unlike field names and filters, must match in exact case. An empty segment is
  // refused in the middle as well as at the end, and a bracket may follow a name but not start
  // one.
  const std::pair<std::string, std::string> cases[] = {
      {"Korvane.cluster", "invalid label root Korvane"},
      {"korvane..cluster", "invalid element: korvane..cluster"},
      {"korvane.cluster.", "invalid element: korvane.cluster."},
      {"korvane.[0].url", "invalid leading character '[' in field name (bracket is a slice delimiter): [0]"},
      {"korvane.servers0].url", "invalid element: korvane.servers0].url"},
  };
  for (const auto& [key, message] : cases) {
    auto node = DecodeToNode({{key, "x"}}, "korvane");
    ASSERT_FALSE(node.has_value()) << key;
    EXPECT_EQ(node.error().Message(), message);
  }
}

TEST(AddMetadata, BindsFieldsKindsAndSwitchedOffSections) {
  options o{};
  auto node = DecodeToNode({{"korvane.name", "n"}, {"korvane.kubernetes", "false"}, {"korvane.backend.url", "u"}},
                           "korvane");
  // Refers to the tree inside the result, so AddMetadata changes the nodes that are checked below.
  Node& root = **node;
  ASSERT_FALSE(AddMetadata(reflect::ValueOf(o), &root));
  // The record is handed over by pointer, and the root takes its kind from that.
  EXPECT_EQ(root.Kind, reflect::Kind::Ptr);
  // Sorted: backend, kubernetes, name.
  EXPECT_EQ(root.Children[0].FieldName, "Backends");
  EXPECT_EQ(root.Children[0].Kind, reflect::Kind::Slice);
  EXPECT_EQ(root.Children[0].Children[0].FieldName, "URL");
  // The value false on a section tagged allowEmpty marks the node as switched off instead of being
  // bound as a value.
  EXPECT_TRUE(root.Children[1].Disabled);
  EXPECT_EQ(root.Children[1].Tag, R"(description:"Kubernetes" label:"allowEmpty")");
  EXPECT_EQ(root.Children[2].FieldName, "Name");  // found inside the embedded record
}

TEST(AddMetadata, Errors) {
  options o{};
  // A root without children has nothing to bind and is an error, while the null root at the end of
  // this test is accepted.
  Node lone{.Name = "korvane"};
  EXPECT_EQ(errorText(AddMetadata(reflect::ValueOf(o), &lone)), "invalid node korvane: no child");
  Node root{.Name = "korvane", .Children = {Node{.Name = "cluster"}}};
  EXPECT_EQ(errorText(AddMetadata(reflect::Value{}, &root)), "nil structure");
  EXPECT_FALSE(AddMetadata(reflect::ValueOf(o), nullptr));
}

TEST(Fill, RefusesAnUnboundRoot) {
  options o{};
  // Built by hand and never passed through AddMetadata, so the root has no kind and Fill stops
  // there.
  Node root{.Name = "korvane", .Children = {Node{.Name = "cluster", .Value = "x"}}};
  EXPECT_EQ(errorText(Fill(reflect::ValueOf(o), &root)), "missing node type: korvane");
}

TEST(Decode, ReportsEveryBindingAndParseError) {
  struct Case {
    Labels labels;
    std::string message;
  };
  // The first rows fail while names are bound to fields, the later ones while text is converted.
  // The limits follow the field types: 1e39 is beyond the largest float, about 3.4e38, and
  // 9223372037 seconds is just over what 64 bits of nanoseconds can hold, about 9223372036.85
  // seconds.
  const Case cases[] = {
      {{{"korvane.clusters", "a"}}, "field not found, node: clusters"},
      {{{"korvane.cluster.name", "a"}}, "invalid node cluster: string"},
      {{{"korvane.secret.x", "a"}}, "invalid node secret: string"},
      {{{"korvane.swarm", "true"}}, "swarm cannot be a standalone element (type *setup.swarmConfig)"},
      {{{"korvane.labels", "x"}}, "labels cannot be a standalone element (type map[string]string)"},
      {{{"korvane.groups.a.b.c", "x"}},
       "invalid node groups: the entry a of a map of maps cannot hold nested keys (type map[string]map[string]string)"},
      {{{"korvane.ips[0].x", "a"}}, "field not found, node: x"},
      {{{"korvane.backend", "a"}}, "invalid slice: node backend"},
      {{{"korvane.force", "yes"}}, R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{{"korvane.force", ""}}, R"(strconv.ParseBool: parsing "": invalid syntax)"},
      {{{"korvane.small", "999"}}, R"(strconv.ParseInt: parsing "999": value out of range)"},
      {{{"korvane.port", "-1"}}, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {{{"korvane.ratio", "1e39"}}, R"(strconv.ParseFloat: parsing "1e39": value out of range)"},
      {{{"korvane.ports", "1,x"}}, R"(strconv.ParseInt: parsing "x": invalid syntax)"},
      {{{"korvane.timeout", "1.5"}}, R"(time: missing unit in duration "1.5")"},
      {{{"korvane.timeout", "9223372037"}}, R"(time: invalid duration "9223372037": value out of range)"},
  };
  for (const Case& c : cases) {
    // A new record for each row keeps a partly filled one from affecting the next.
    options o{};
    EXPECT_EQ(decode(c.labels, o), c.message) << c.labels.begin()->first;
  }
}

TEST(Decode, EmptyLabelsLeaveTheRecordUntouched) {
  options o{};
  // A value set beforehand shows that the record is neither cleared nor given defaults.
  o.Cluster = "kept";
  EXPECT_EQ(decode({}, o), "");
  EXPECT_EQ(o.Cluster, "kept");
}

TEST(Decode, FillsScalarsAndDurations) {
  struct Case {
    std::string label, value;
    int64_t timeoutNs, delayNs;
  };
  // The two duration fields differ only for bare numbers: 10 is ten seconds in timeout but ten
  // nanoseconds in delay. With a unit they agree. Each row also expects zero in the field it does
  // not set.
  const Case cases[] = {
      {"korvane.timeout", "10", 10 * base::kSecond, 0},
      {"korvane.timeout", "10s", 10 * base::kSecond, 0},
      {"korvane.timeout", "1m30s", 90 * base::kSecond, 0},
      {"korvane.timeout", "-2m", -2 * base::kMinute, 0},
      {"korvane.delay", "10", 0, 10},
      {"korvane.delay", "1.5s", 0, 1500 * base::kMillisecond},
  };
  for (const Case& c : cases) {
    options o{};
    ASSERT_EQ(decode({{c.label, c.value}}, o), "") << c.value;
    EXPECT_EQ(o.Timeout.ns, c.timeoutNs) << c.value;
    EXPECT_EQ(o.Delay.ns, c.delayNs) << c.value;
  }

  options o{};
  // The numbers sit at the edges of their types, -128 and 65535. The name label reaches the
  // embedded record without naming it.
  ASSERT_EQ(decode({{"korvane.CLUSTER", "prod"},
                    {"korvane.force", "T"},
                    {"korvane.small", "-128"},
                    {"korvane.port", "65535"},
                    {"korvane.ratio", "0.25"},
                    {"korvane.name", "embedded"}},
                   o),
            "");
  EXPECT_EQ(o.Cluster, "prod");
  EXPECT_TRUE(o.Force);
  EXPECT_EQ(o.Small, -128);
  EXPECT_EQ(o.Port, 65535);
  EXPECT_FLOAT_EQ(o.Ratio, 0.25f);
  EXPECT_EQ(o.Common.Name, "embedded");
}

TEST(Decode, ListsOfScalars) {
  options o{};
  o.Ports = {7};
  // Blanks around the commas are trimmed, so " b " is stored as "b".
  ASSERT_EQ(decode({{"korvane.ips", "a, b ,c"}, {"korvane.ports", ""}, {"korvane.weights", "1.5,-2"}}, o), "");
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.Ports, (std::vector<long long>{7}));  // an empty value keeps the list
  EXPECT_EQ(o.Weights, (std::vector<double>{1.5, -2}));
}

TEST(Decode, ListsOfRecordsFollowLabelOrderNotIndexValue) {
  options o{};
  // Labels sort as text, and [10] comes before [2] because 1 sorts before 2. The indexes only tell
  // elements apart: the list has two elements, not eleven.
  ASSERT_EQ(decode({{"korvane.servers[2].url", "two"}, {"korvane.servers[10].url", "ten"}}, o), "");
  ASSERT_EQ(o.Servers.size(), 2u);
  EXPECT_EQ(o.Servers[0].URL, "ten");
  EXPECT_EQ(o.Servers[1].URL, "two");
  EXPECT_EQ(o.Servers[0].Weight, 1);  // fresh elements get their defaults

  options p{};
  // This list holds pointers, so each element has to be created before it is filled. The first
  // sets no weight and keeps the default 1; the second overrides it with 5.
  ASSERT_EQ(decode({{"korvane.mirrors[0].url", "a"}, {"korvane.mirrors[1].weight", "5"}}, p), "");
  ASSERT_EQ(p.Mirrors.size(), 2u);
  EXPECT_EQ(p.Mirrors[0]->URL, "a");
  EXPECT_EQ(p.Mirrors[0]->Weight, 1);
  EXPECT_EQ(p.Mirrors[1]->Weight, 5);

  options q{};
  // The three existing elements are replaced by the single one the label describes, not extended.
  q.Backends.resize(3);
  ASSERT_EQ(decode({{"korvane.backend.url", "single"}}, q), "");
  ASSERT_EQ(q.Backends.size(), 1u);
  EXPECT_EQ(q.Backends[0].URL, "single");
  EXPECT_EQ(q.Backends[0].Weight, 1);
}

TEST(Decode, MapsGetFreshDefaultedEntriesAndKeepOthers) {
  options o{};
  o.EntryPoints["web"].Address = "old";
  o.EntryPoints["kept"].Address = "k";
  o.Labels["x"] = "1";
  // The web entry is given only a grace period, so whatever else it holds afterwards shows whether
  // the old entry was reused. The empty value for groups.a still creates that key with an empty
  // inner map.
  ASSERT_EQ(decode({{"korvane.entrypoints.web.grace", "5s"},
                    {"korvane.entrypoints.websecure.address", ":443"},
                    {"korvane.labels.app", "web"},
                    {"korvane.groups.a", ""}},
                   o),
            "");
  EXPECT_EQ(o.EntryPoints.at("web").Address, ":8080");  // replaced by a fresh element
  EXPECT_EQ(o.EntryPoints.at("web").Grace.ns, 5 * base::kSecond);
  EXPECT_EQ(o.EntryPoints.at("websecure").Address, ":443");
  EXPECT_EQ(o.EntryPoints.at("kept").Address, "k");
  // Entries without a label of their own, such as x, survive the decode.
  EXPECT_EQ(o.Labels, (std::map<std::string, std::string>{{"app", "web"}, {"x", "1"}}));
  EXPECT_TRUE(o.Groups.contains("a"));
}

TEST(Decode, AllowEmptySectionSwitches) {
  struct Case {
    std::string value;
    bool created;
  };
  // An empty value switches the section on, and true does so in either case. The word no is not an
  // error here, as it would be for a boolean field; it leaves the section null just as false does.
  const Case cases[] = {{"true", true}, {"TRUE", true}, {"", true}, {"false", false}, {"no", false}};
  for (const Case& c : cases) {
    options o{};
    ASSERT_EQ(decode({{"korvane.kubernetes", c.value}}, o), "") << c.value;
    ASSERT_EQ(o.Kubernetes != nullptr, c.created) << c.value;
    if (c.created) {
      // A section that is switched on without any values still gets its defaults.
      EXPECT_EQ(o.Kubernetes->Namespace, "velmora");
    }
  }

  // An existing section is filled over, without its defaults again.
  options o{};
  o.Kubernetes = std::make_unique<kubernetesConfig>();
  o.Kubernetes->ForwardedPort = 1;
  ASSERT_EQ(decode({{"korvane.kubernetes.namespace", "prod"}}, o), "");
  EXPECT_EQ(o.Kubernetes->Namespace, "prod");
  // A second run of the defaults would put 55055 here. Generate does apply them again over an
  // existing section, so the two must not be taken as alike.
  EXPECT_EQ(o.Kubernetes->ForwardedPort, 1);
}

}  // namespace
}  // namespace config::parser
