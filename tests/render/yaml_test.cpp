// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "python_check.h"
#include "render/json.h"
#include "render/render.h"
#include "rows.h"
#include "yaml/encode.h"

namespace render {
namespace {

using namespace rendertest;

std::string renderYAML(const auto& value) {
  base::StringWriter out;
  base::Error err;
  if constexpr (requires { value.size(); }) {
    err = Slice("yaml", out, value);
  } else {
    err = Struct("yaml", out, value);
  }
  EXPECT_FALSE(err) << err.Message();
  return out.Text();
}

// Reads the YAML document with Python's reader and compares it with the JSON
// text's value; prints "same" or what Python read.
std::string readsBackAs(const std::string& yaml, const std::string& json) {
  return RunPython(
      "import sys, json, yaml\n"
      "got = yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\"))\n"
      "want = json.load(open(sys.argv[2], encoding=\"utf-8\"))\n"
      "print(\"same\" if got == want and type(got) == type(want) else repr(got))\n",
      {yaml, json});
}

TEST(YAML, RowsAsBlockSequenceWithLowerCaseKeys) {
  std::vector<NodeRow> nodes = {{"k2v9", "controller-0", "", "Ready", "", "controller (Leader)", "", ""},
                                {"p7z3", "proxy-0", "", "Down", "", "proxy", "10.0.0.21", ""}};
  EXPECT_EQ(renderYAML(nodes),
            "- id: k2v9\n"
            "  name: controller-0\n"
            "  status: Ready\n"
            "  role: controller (Leader)\n"
            "- id: p7z3\n"
            "  name: proxy-0\n"
            "  status: Down\n"
            "  role: proxy\n"
            "  ip: 10.0.0.21\n");
  EXPECT_EQ(renderYAML(std::vector<ACMERow>{{"a1", "svc-a", "", "2030-01-01"}}),
            "- id: a1\n"
            "  cn: svc-a\n"
            "  sans: \"\"\n"
            "  notafter: \"2030-01-01\"\n");
  EXPECT_EQ(renderYAML(std::vector<NodeRow>{}), "[]\n");
}

// A listing of records is joined from pieces libyaml writes once per key and
// per shape of value; a list of references to the same records is written
// event by event. Both must read the same, whatever a value needs (quotes,
// escapes, folding at the line width, a literal block, invalid UTF-8),
// wherever it stands, and next to values of its shape that need other quotes.
TEST(YAML, ListingReadsAsTheListWrittenEventByEvent) {
  auto eventByEvent = []<class Row>(const std::vector<Row>& rows) {
    std::vector<std::unique_ptr<Row>> refs;
    for (const Row& row : rows) refs.push_back(std::make_unique<Row>(row));
    return renderYAML(refs);
  };
  const std::string longText = "a long value with spaces that goes past the line width of eighty columns " +
                               std::string(20, 'x') + " and more";
  const std::vector<std::string> values = {
      "plain",    "yes",         "yep",     "123",    "abc",    "0x1F",   "0a1F",       "2030-01-01", "abcd-ef-gh",
      "",         "a: b",        "#hash",   " lead",  "trail ", "it's",   "say \"hi\"", "tab\there",  "line\nbreak",
      "ends\n\n", "caf\xc3\xa9", "bad\xff", "- dash", "@at",    longText, "~",          "null",       "nul",
      "1.5",      "a.b",         "- ",      "a -",    "---",    "--x",    "...",        "a..."};
  std::vector<NodeRow> all;
  for (const std::string& value : values) {
    // The value in columns whose keys have other lengths, between plain rows
    // and repeated, as a status would be.
    std::vector<NodeRow> rows = {{"id0", "n0", "", "Ready", "", "manager", "", ""},
                                 {"id1", value, "", "Ready", "", "manager", "", ""},
                                 {value, "n2", "Accepted", value, "", "", value, "Reachable"},
                                 {"id3", "n3", "", value, "", "manager", "", value}};
    EXPECT_EQ(renderYAML(rows), eventByEvent(rows)) << base::Quote(value);
    all.insert(all.end(), rows.begin() + 1, rows.end());
  }
  EXPECT_EQ(renderYAML(all), eventByEvent(all));
  // Booleans, and an omitted service count: the other listings' shapes.
  std::vector<TLSCertRow> certs = {{"c1", "a.example", "b.example", "2030-01-01", "default", true},
                                   {"c2", "", "", "", "", false}};
  EXPECT_EQ(renderYAML(certs), eventByEvent(certs));
  std::vector<SupportServiceRow> services = {{"s1", "web", "2/2"}, {"s2", "db", ""}};
  EXPECT_EQ(renderYAML(services), eventByEvent(services));
}

TEST(YAML, ConfigurationNestsEmbeddedCoreAndPrintsDurationText) {
  const std::string want =
      "configuration:\n"
      "  global:\n"
      "    checkNewVersion: true\n"
      "  entryPoints:\n"
      "    web:\n"
      "      address: :80\n"
      "      transport:\n"
      "        graceTimeOut: 10s\n"
      "        idleTimeout: 3m0s\n"
      "      trustedIPs:\n"
      "      - 10.0.0.0/8\n"
      "      - 192.168.0.1\n"
      "    web2:\n"
      "      address: :8002\n"
      "    web10:\n"
      "      address: :8010\n"
      "  api:\n"
      "    dashboard: true\n"
      "  prometheus:\n"
      "    buckets:\n"
      "    - 0.1\n"
      "    - 0.3\n"
      "    - 1.2\n"
      "    - 5.0\n"
      "    addEntryPointsLabels: true\n"
      "  providersThrottleDuration: 2s\n"
      "authSources:\n"
      "  ldap:\n"
      "    url: ldap://x\n"
      "cluster:\n"
      "  cleanup:\n"
      "    gracePeriod: 1h0m0s\n";
  std::string yaml = renderYAML(SampleConfig());
  EXPECT_EQ(yaml, want);
  EXPECT_EQ(readsBackAs(yaml, R"({"configuration": {"global": {"checkNewVersion": true},
      "entryPoints": {"web": {"address": ":80", "transport": {"graceTimeOut": "10s", "idleTimeout": "3m0s"},
                              "trustedIPs": ["10.0.0.0/8", "192.168.0.1"]},
                      "web2": {"address": ":8002"}, "web10": {"address": ":8010"}},
      "api": {"dashboard": true}, "prometheus": {"buckets": [0.1, 0.3, 1.2, 5.0], "addEntryPointsLabels": true},
      "providersThrottleDuration": "2s"},
      "authSources": {"ldap": {"url": "ldap://x"}}, "cluster": {"cleanup": {"gracePeriod": "1h0m0s"}}})"),
            "same\n");

  // The core is always written; a present section with nothing set is an empty mapping.
  auto empty = std::make_unique<Config>();
  EXPECT_EQ(renderYAML(empty), "configuration: {}\n");
  empty->Cluster_ = std::make_unique<Cluster>();
  EXPECT_EQ(renderYAML(empty), "configuration: {}\ncluster: {}\n");
}

TEST(YAML, StringsThatReadAsOtherTypesAreQuoted) {
  struct Case {
    std::string text, line;
  };
  const Case cases[] = {
      {"plain words", "- plain words"},
      {"", "- \"\""},
      {"true", "- \"true\""},
      {"Off", "- \"Off\""},
      {"y", "- \"y\""},
      {"~", "- \"~\""},
      {"null", "- \"null\""},
      {"12", "- \"12\""},
      {"-0x1F", "- \"-0x1F\""},
      {"0o17", "- \"0o17\""},
      {"1_000", "- \"1_000\""},
      {"1e5", "- \"1e5\""},
      {".5", "- \".5\""},
      {"+.INF", "- \"+.INF\""},
      {".nan", "- \".nan\""},
      {"1:20", "- \"1:20\""},
      {"190:20:30.15", "- \"190:20:30.15\""},
      {"2030-01-01", "- \"2030-01-01\""},
      {"2001-12-14t21:59:43.10-05:00", "- \"2001-12-14t21:59:43.10-05:00\""},
      {"<<", "- \"<<\""},
      {"=", "- \"=\""},
      {"v2.0.5", "- v2.0.5"},
      {"1.2.3", "- 1.2.3"},
      {"a7", "- a7"},
      {"7c3f", "- 7c3f"},
      {"- dash", "- '- dash'"},
      {"key: value", "- 'key: value'"},
      {"# hash", "- '# hash'"},
      {" padded ", "- ' padded '"},
      {"tab\there", "- \"tab\\there\""},
      {"bell\x07", "- \"bell\\a\""},
      {"héllo wörld", "- héllo wörld"},
      {"bad\xff", "- bad\xef\xbf\xbd"},
  };
  std::vector<std::string> texts;
  std::string want;
  for (const Case& c : cases) {
    texts.push_back(c.text);
    want += c.line + "\n";
  }
  std::string yaml = renderYAML(texts);
  EXPECT_EQ(yaml, want);
  texts.back() = "bad\xef\xbf\xbd";
  EXPECT_EQ(readsBackAs(yaml, EncodeJSON(texts).value()), "same\n");
}

// Listings and the cluster file decide apart which texts to quote. They agree
// on what every YAML reader takes for another type, and differ on these edges
// (each row names a class of texts): a change to either rule shows here.
TEST(YAML, ListingsAndTheClusterFileQuoteTheSameTextsBarKnownEdges) {
  struct Case {
    std::string text;
    bool listing, clusterFile;  // quoted by each
  };
  const Case cases[] = {
      // Both.
      {"", true, true},
      {"~", true, true},
      {"Off", true, true},
      {"12", true, true},
      {"-0x1F", true, true},
      {"0b1_0", true, true},
      {"1_000", true, true},
      {"1e5", true, true},
      {"1e999", true, true},
      {"._5", true, true},
      {"1:20", true, true},
      {"-3:25:45.5", true, true},
      {"2030-01-01", true, true},
      {"2030-1-1 x", true, true},
      {"<<", true, true},
      {".NaN", true, true},
      {"99999999999999999999", true, true},
      // Neither.
      {"v2.0.5", false, false},
      {"1.2.3", false, false},
      {"7c3f", false, false},
      {"-", false, false},
      {"0x", false, false},
      {"1:", false, false},
      {"2030-01", false, false},
      // The listing only: the value key, radix prefixes followed by underscores
      // alone, hexadecimal past 64 bits, sexagesimal groups of 60 to 99. (They
      // also differ on a date followed by a tab, which libyaml quotes anyway.)
      {"=", true, false},
      {"0x_", true, false},
      {"0b__", true, false},
      {"0o_", true, false},
      {"0xFFFFFFFFFFFFFFFFFF", true, false},
      {"0:60", true, false},
      {"1:99.5", true, false},
      // The cluster file only: underscores next to a sign, inside a radix
      // prefix or in an exponent, which a reader dropping underscores before
      // parsing takes for numbers.
      {"-_7", false, true},
      {"+_._5", false, true},
      {"0_x1F", false, true},
      {"-0__o7", false, true},
      {"0_b1", false, true},
      {"1e_5", false, true},
      {"1e5_", false, true},
      {".0E+_5", false, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = {c.text};
    std::string quoted = "- \"" + c.text + "\"\n";
    std::string listing = renderYAML(list);
    base::Result<std::string> clusterFile = yaml::Marshal(reflect::Value{&reflect::TypeOf<decltype(list)>(), &list});
    ASSERT_TRUE(clusterFile) << base::Quote(c.text);
    EXPECT_EQ(listing == quoted, c.listing) << base::Quote(c.text) << ": " << listing;
    EXPECT_EQ(*clusterFile == quoted, c.clusterFile) << base::Quote(c.text) << ": " << *clusterFile;
  }
}

TEST(YAML, LongAndMultiLineTextsReadBackExactly) {
  Scalars s{};
  s.Name = std::string(50, 'a') + " " + std::string(40, 'b') + " c " + std::string(30, 'd') + " e";
  s.Ratio = 1e6;
  s.Weight = 0.1f;
  s.Tags = {"line one\nline two\n", "no final break\nhere", "two final breaks\n\n", "trailing space \nx"};
  std::string yaml = renderYAML(s);
  EXPECT_EQ(yaml,
            "name: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
            "  c dddddddddddddddddddddddddddddd e\n"
            "port: 0\n"
            "enabled: false\n"
            "ratio: 1.0e+06\n"
            "weight: 0.1\n"
            "small: 0\n"
            "offset: 0\n"
            "tags:\n"
            "- |\n"
            "  line one\n"
            "  line two\n"
            "- |-\n"
            "  no final break\n"
            "  here\n"
            "- \"two final breaks\\n\\n\"\n"
            "- \"trailing space \\nx\"\n"
            "internal: \"\"\n");
  std::string json = R"({"name":)" + EncodeJSON(s.Name).value() +
                     R"(,"port":0,"enabled":false,"ratio":1e6,"weight":0.1,"small":0,"offset":0,"tags":)" +
                     EncodeJSON(s.Tags).value() + R"(,"internal":""})";
  EXPECT_EQ(readsBackAs(yaml, json), "same\n");
}

}  // namespace
}  // namespace render
