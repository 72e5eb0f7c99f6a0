// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/flag.h"

#include <gtest/gtest.h>

#include "records.h"

namespace config::flag {
namespace {

using namespace config::testrecords;
using Values = std::map<std::string, std::string>;

// Checks how command-line arguments become settings, in two steps: Parse turns them into a map of
// dotted names under the root korvane, and Decode also writes the values into the record. Parse
// takes the record as well, because field types decide whether a bare flag means true or takes the
// next argument as its value. The small records declared here add a boolean inside a map and a
// type that contains itself.
TEST(FlagDecode, SetupExample) {
  setupConfig s{};
  auto values = Parse({"--kubernetes.namespace=prod", "--Force"}, reflect::ValueOf(s));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (Values{{"korvane.kubernetes.namespace", "prod"}, {"korvane.Force", "true"}}));

  ASSERT_FALSE(Decode({"--kubernetes.namespace=prod", "--Force"}, reflect::ValueOf(s)));
  EXPECT_TRUE(s.Force);
  ASSERT_NE(s.Kubernetes, nullptr);
  EXPECT_EQ(s.Kubernetes->Namespace, "prod");
  EXPECT_EQ(s.Kubernetes->ForwardedPort, 55055);  // SetDefaults ran before the fill
  EXPECT_EQ(s.Swarm, nullptr);
}

TEST(FlagParse, FormsOfOneOption) {
  struct Case {
    std::vector<std::string> args;
    Values values;
  };
  // A repeated option keeps the spelling seen first and the value seen last, except that list
  // values are joined with commas. An option that needs a value takes the next argument even if it
  // looks like a flag, as with --socket=x. A boolean never does: in "--force false" the word false
  // is a plain argument, which ends parsing, so --cluster=a after it is not read. A lone dash or a
  // double dash ends it too.
  const Case cases[] = {
      {{"--cluster=prod"}, {{"korvane.cluster", "prod"}}},
      {{"-cluster=prod"}, {{"korvane.cluster", "prod"}}},
      {{"--cluster", "prod"}, {{"korvane.cluster", "prod"}}},
      {{"-Cluster", "prod", "--cluster=dev"}, {{"korvane.Cluster", "dev"}}},
      {{"--cluster", "--socket=x"}, {{"korvane.cluster", "--socket=x"}}},
      {{"--force"}, {{"korvane.force", "true"}}},
      {{"--force=false"}, {{"korvane.force", "false"}}},
      {{"--force", "false", "--cluster=a"}, {{"korvane.force", "true"}}},
      {{"--cluster=a", "extra", "--socket=b"}, {{"korvane.cluster", "a"}}},
      {{"--cluster=a", "--", "--force"}, {{"korvane.cluster", "a"}}},
      {{"-", "--force"}, {}},
      {{"--kubernetes"}, {{"korvane.kubernetes", "true"}}},
      {{"--ips=a", "--IPS=b,c"}, {{"korvane.ips", "a,b,c"}}},
      {{"--labels.app=web"}, {{"korvane.labels.app", "web"}}},
      {{"--servers[0].url=a"}, {{"korvane.servers[0].url", "a"}}},
  };
  for (const Case& c : cases) {
    options o{};
    auto values = Parse(c.args, reflect::ValueOf(o));
    ASSERT_TRUE(values.has_value()) << c.args[0] << ": " << values.error().Message();
    EXPECT_EQ(*values, c.values) << c.args[0];
  }
}

// Holds the boolean that can be reached only through a map entry in withMap.
struct flags {
  bool Enabled;
  static constexpr std::string_view TypeName = "test.flags";
  static std::vector<reflect::Field> Fields() {
    using Self = flags;
    return reflect::FieldList<Self>(VELCTL_FIELD(Enabled, ""));
  }
};
struct withMap {
  std::map<std::string, flags> Routers;
  static constexpr std::string_view TypeName = "test.withMap";
  static std::vector<reflect::Field> Fields() {
    using Self = withMap;
    return reflect::FieldList<Self>(VELCTL_FIELD(Routers, ""));
  }
};

// A bare flag naming a boolean inside a map entry takes no value: "<name>"
// stands for any one segment.
TEST(FlagParse, MapEntryPlaceholderDecidesBareFlags) {
  // The map is empty, so the type of enabled has to be found from the record's types and not from
  // existing entries.
  withMap m{};
  auto values = Parse({"--routers.web.enabled", "--routers.api.enabled=false"}, reflect::ValueOf(m));
  ASSERT_TRUE(values.has_value());
  // If the first flag were not known to be boolean, it would take the second argument as its value
  // and the api entry would be missing.
  EXPECT_EQ(*values, (Values{{"korvane.routers.web.enabled", "true"}, {"korvane.routers.api.enabled", "false"}}));
  ASSERT_FALSE(Decode({"--routers.web.enabled"}, reflect::ValueOf(m)));
  EXPECT_TRUE(m.Routers.at("web").Enabled);
}

TEST(FlagParse, Errors) {
  // In the last row --force needs no value, so the error concerns --cluster alone; the message
  // shows one dash however many were typed.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--force", "--cluster"}, "flag needs an argument: -cluster"},
  };
  for (const auto& [args, message] : cases) {
    options o{};
    auto values = Parse(args, reflect::ValueOf(o));
    ASSERT_FALSE(values.has_value()) << args[0];
    EXPECT_EQ(values.error().Message(), message);
  }
}

TEST(FlagDecode, Options) {
  options o{};
  // Covers the whole path at once: 90 without a unit is read as seconds, the two ips options add
  // up to three items, and false leaves the kubernetes section null.
  ASSERT_FALSE(Decode({"--timeout=90", "--ips=a", "--ips=b,c", "--labels.app=web", "--kubernetes=false",
                       "--servers[0].url=a", "--cluster=x", "--cluster=y"},
                      reflect::ValueOf(o)));
  EXPECT_EQ(o.Timeout.ns, 90 * base::kSecond);
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.Labels.at("app"), "web");
  EXPECT_EQ(o.Kubernetes, nullptr);
  ASSERT_EQ(o.Servers.size(), 1u);
  EXPECT_EQ(o.Servers[0].URL, "a");
  EXPECT_EQ(o.Cluster, "y");

  options p{};
  // The option is well formed, so it is refused when its name is looked up among the fields.
  base::Error err = Decode({"--unknown=1"}, reflect::ValueOf(p));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "field not found, node: unknown");
}

// Self-referencing records must not send the flag-type walk into a loop.
struct tree {
  std::string Name;
  // Makes the type refer to itself, so listing option names by type alone would never end.
  std::unique_ptr<tree> Child;
  static constexpr std::string_view TypeName = "test.tree";
  static std::vector<reflect::Field> Fields() {
    using Self = tree;
    return reflect::FieldList<Self>(VELCTL_FIELD(Name, ""), VELCTL_FIELD(Child, ""));
  }
};

TEST(FlagDecode, SelfReferencingRecord) {
  tree t{};
  // Goes two levels down to show that cutting the type walk short does not limit how deep a value
  // can be set. The children start out null and are created on the way.
  ASSERT_FALSE(Decode({"--child.child.name=deep"}, reflect::ValueOf(t)));
  ASSERT_TRUE(t.Child && t.Child->Child);
  EXPECT_EQ(t.Child->Child->Name, "deep");
}

}  // namespace
}  // namespace config::flag
