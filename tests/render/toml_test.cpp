// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <cmath>

#include "python_check.h"
#include "render/json.h"
#include "render/render.h"
#include "rows.h"

namespace render {
namespace {

using namespace rendertest;

// Encodes hand-built records and configurations as TOML through Struct and compares the result
// with the exact expected text. The same text then goes to Python's tomllib, which shows that
// another reader gets the intended values and not merely the intended layout. The configuration
// records are shared with other tests, while the two local ones add what those lack: arrays of
// tables, nested arrays, odd keys and a 32-bit float. Tests go through renderTOML, which records
// an encoding error as a failure and still returns the text.
struct Item {
  std::string Name;
  std::vector<long long> Ports;
  std::map<std::string, std::string> Labels;

  static constexpr std::string_view TypeName = "test.item";
  static std::vector<reflect::Field> Fields() {
    using Self = Item;
    return reflect::FieldList<Self>(VELCTL_FIELD(Name, R"(toml:"name")"), VELCTL_FIELD(Ports, R"(toml:"ports")"),
                                    VELCTL_FIELD(Labels, R"(toml:"labels,omitempty")"));
  }
};

struct Holder {
  std::string Title;
  // Each entry that is set becomes its own [[items]] table, and null entries are passed over.
  std::vector<std::unique_ptr<Item>> Items;
  std::map<std::string, std::string> Keys;
  double Big;
  // Printed with the shortest digits that identify the 32-bit value, 0.1, and not with the widened
  // digits of the text table.
  float Small;
  std::vector<std::vector<std::string>> Matrix;
  // Left at zero by the test, so omitempty must drop it; the expected text has no such key.
  long long Zero;
  // A record whose members are all zero counts as empty here, so omitempty leaves out the whole
  // pool table.
  Source Pool;

  static constexpr std::string_view TypeName = "test.holder";
  static std::vector<reflect::Field> Fields() {
    using Self = Holder;
    // Members with an empty tag use their own name as the key, capital included, as in Title and
    // Big.
    return reflect::FieldList<Self>(VELCTL_FIELD(Title, ""), VELCTL_FIELD(Items, R"(toml:"items")"),
                                    VELCTL_FIELD(Keys, R"(toml:"keys")"), VELCTL_FIELD(Big, ""), VELCTL_FIELD(Small, ""),
                                    VELCTL_FIELD(Matrix, ""), VELCTL_FIELD(Zero, R"(toml:"zero,omitempty")"),
                                    VELCTL_FIELD(Pool, R"(toml:"pool,omitempty")"));
  }
};

std::string renderTOML(const auto& value) {
  base::StringWriter out;
  base::Error err = Struct("toml", out, value);
  EXPECT_FALSE(err) << err.Message();
  return out.Text();
}

// Reads the TOML document with Python's tomllib and compares it with the JSON
// text's value; prints "same" or what Python read.
std::string tomlReadsBackAs(const std::string& toml, const std::string& json) {
  // The order of the two files matters: the script reads the first as TOML and the second as JSON.
  // tomllib takes only files opened in binary mode, hence "rb".
  return RunPython(
      "import sys, json, tomllib\n"
      "got = tomllib.load(open(sys.argv[1], \"rb\"))\n"
      "want = json.load(open(sys.argv[2], encoding=\"utf-8\"))\n"
      "print(\"same\" if got == want else repr(got))\n",
      {toml, json});
}

TEST(TOML, ConfigurationTablesIndentedByDepth) {
  // Indentation grows by two spaces per table level, and a blank line comes only before a
  // top-level table. Both are layout alone, which the comparison below cannot see.
  std::string toml = renderTOML(SampleConfig());
  EXPECT_EQ(toml,
            "providersThrottleDuration = \"2s\"\n"
            "\n"
            "[global]\n"
            "  checkNewVersion = true\n"
            "\n"
            "[entryPoints]\n"
            "  [entryPoints.web]\n"
            "    address = \":80\"\n"
            "    trustedIPs = [\"10.0.0.0/8\", \"192.168.0.1\"]\n"
            "    [entryPoints.web.transport]\n"
            "      graceTimeOut = \"10s\"\n"
            "      idleTimeout = \"3m0s\"\n"
            "  [entryPoints.web10]\n"
            "    address = \":8010\"\n"
            "  [entryPoints.web2]\n"
            "    address = \":8002\"\n"
            "\n"
            "[api]\n"
            "  dashboard = true\n"
            "\n"
            "[prometheus]\n"
            "  buckets = [0.1, 0.3, 1.2, 5.0]\n"
            "  addEntryPointsLabels = true\n"
            "\n"
            "[authSources]\n"
            "  [authSources.ldap]\n"
            "    url = \"ldap://x\"\n"
            "\n"
            "[cluster]\n"
            "  [cluster.cleanup]\n"
            "    gracePeriod = 3600000000000\n");
  EXPECT_EQ(tomlReadsBackAs(toml, R"({"providersThrottleDuration": "2s", "global": {"checkNewVersion": true},
      "entryPoints": {"web": {"address": ":80", "trustedIPs": ["10.0.0.0/8", "192.168.0.1"],
                              "transport": {"graceTimeOut": "10s", "idleTimeout": "3m0s"}},
                      "web10": {"address": ":8010"}, "web2": {"address": ":8002"}},
      "api": {"dashboard": true}, "prometheus": {"buckets": [0.1, 0.3, 1.2, 5.0], "addEntryPointsLabels": true},
      "authSources": {"ldap": {"url": "ldap://x"}}, "cluster": {"cleanup": {"gracePeriod": 3600000000000}}})"),
            "same\n");
}

TEST(TOML, ArraysOfTablesQuotedKeysAndEscapes) {
  Holder h{};
  h.Title = "quote\" back\\ tab\t bell\x07 del\x7f bad\xff";
  h.Items.push_back(std::make_unique<Item>(Item{"a", {80, 443}, {{"tier", "front"}}}));
  h.Items.push_back(nullptr);
  // Its empty ports list leaves no line at all, whereas the empty list inside Matrix is written as
  // [] because dropping it would shift the ones after it.
  h.Items.push_back(std::make_unique<Item>(Item{"b", {}, {}}));
  // Only letters, digits, dashes and underscores may stand in a bare key. The empty key, the one
  // with a dot and the one with ü therefore need quotes; an unquoted a.b would mean a key b inside
  // a table a.
  h.Keys = {{"", "empty"}, {"a.b", "dotted"}, {"plain-key_1", "bare"}, {"ü", "unicode"}};
  // Written out in full with .0 at the end, so that it reads back as a float and not as an
  // integer.
  h.Big = 1e21;
  h.Small = 0.1f;
  h.Matrix = {{"x", "y"}, {}, {"z"}};
  std::string toml = renderTOML(h);
  EXPECT_EQ(toml,
            "Title = \"quote\\\" back\\\\ tab\\t bell\\u0007 del\\u007F bad\xef\xbf\xbd\"\n"
            "Big = 1000000000000000000000.0\n"
            "Small = 0.1\n"
            "Matrix = [[\"x\", \"y\"], [], [\"z\"]]\n"
            "\n"
            "[[items]]\n"
            "  name = \"a\"\n"
            "  ports = [80, 443]\n"
            "  [items.labels]\n"
            "    tier = \"front\"\n"
            "\n"
            "[[items]]\n"
            "  name = \"b\"\n"
            "\n"
            "[keys]\n"
            "  \"\" = \"empty\"\n"
            "  \"a.b\" = \"dotted\"\n"
            "  plain-key_1 = \"bare\"\n"
            "  \"ü\" = \"unicode\"\n");
  EXPECT_EQ(tomlReadsBackAs(toml, R"({"Title": "quote\" back\\ tab\t bell\u0007 del\u007f bad\ufffd",
      "Big": 1e21, "Small": 0.1, "Matrix": [["x", "y"], [], ["z"]],
      "items": [{"name": "a", "ports": [80, 443], "labels": {"tier": "front"}}, {"name": "b"}],
      "keys": {"": "empty", "a.b": "dotted", "plain-key_1": "bare", "ü": "unicode"}})"),
            "same\n");
}

TEST(TOML, SpecialFloatsAndTopLevelShapes) {
  Prometheus p{{NAN, INFINITY, -INFINITY, 5, -0.0}, false};
  std::string toml = renderTOML(p);
  EXPECT_EQ(toml, "buckets = [nan, inf, -inf, 5.0, -0.0]\n");
  // The printed form is compared because NaN is not equal to itself, so the equality test in
  // tomlReadsBackAs would fail even on a correct document. It also shows that the sign of -0.0
  // survives.
  EXPECT_EQ(RunPython("import sys, tomllib\nprint(tomllib.load(open(sys.argv[1], \"rb\")))\n", {toml}),
            "{'buckets': [nan, inf, -inf, 5.0, -0.0]}\n");

  base::StringWriter out;
  // An empty list is accepted and prints nothing, although a list with rows is an error in this
  // format.
  EXPECT_FALSE(Slice("toml", out, std::vector<NodeRow>{}));
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(renderTOML(Config{}), "");
  // Sections that exist but hold nothing keep their headers: a zero record in the map still gets
  // its table, and so does a cluster without cleanup. The zero Config above, with nothing set,
  // prints no text at all.
  Config present;
  present.Cluster_ = std::make_unique<Cluster>();
  present.AuthSources["ldap"] = Source{};
  EXPECT_EQ(renderTOML(present), "[authSources]\n  [authSources.ldap]\n\n[cluster]\n");
}

}  // namespace
}  // namespace render
