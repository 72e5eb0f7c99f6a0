// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "records.h"

namespace config::file {
namespace {

using namespace config::testrecords;

// Writes small TOML and YAML documents to disk, decodes them into an options record and compares
// the fields or the error text. The fixture gives each test its own directory, and its helper
// joins writing and decoding into one call whose empty result means success. File names matter,
// since the extension picks the format. The last test skips the disk and hands text and format
// straight to DecodeContent.
class FileDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("config_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed ASSERT as well, since that only leaves the test body.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps line ends and bytes as given, which the expected positions rely on. The
    // unnamed stream is closed at the end of this statement, so the content is on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Decodes content written under `name` into o; the error text, or "".
  std::string decode(const std::string& name, const std::string& content, options& o) {
    base::Error err = Decode(write(name, content), reflect::ValueOf(o));
    return err ? err.Message() : "";
  }

  std::filesystem::path dir_;
};

TEST_F(FileDecode, Toml) {
  options o{};
  // Keys match fields whatever their case, as cluster and Force show. An unknown key at the top
  // level is ignored as long as a known one stands beside it; compare unknown.yaml in the Errors
  // test.
  ASSERT_EQ(decode("config.toml", R"(
cluster = "prod"
Force = true
unknownTopLevel = 1
timeout = 10
ips = ["a", "b"]
weights = [1.5, 2]
[kubernetes]
namespace = "ns"
[entryPoints.web]
address = ":80"
[[servers]]
url = "one"
[[servers]]
url = "two"
weight = 3
)",
                   o),
            "");
  EXPECT_EQ(o.Cluster, "prod");
  EXPECT_TRUE(o.Force);
  // A bare number for this field counts seconds.
  EXPECT_EQ(o.Timeout.ns, 10 * base::kSecond);
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.Weights, (std::vector<double>{1.5, 2}));
  ASSERT_NE(o.Kubernetes, nullptr);
  EXPECT_EQ(o.Kubernetes->Namespace, "ns");
  EXPECT_EQ(o.Kubernetes->ForwardedPort, 55055);
  EXPECT_EQ(o.EntryPoints.at("web").Address, ":80");
  ASSERT_EQ(o.Servers.size(), 2u);
  EXPECT_EQ(o.Servers[0].URL, "one");
  // The first server sets no weight, so it keeps the default given to new list elements.
  EXPECT_EQ(o.Servers[0].Weight, 1);
  EXPECT_EQ(o.Servers[1].Weight, 3);
}

TEST_F(FileDecode, Yaml) {
  options o{};
  // The upper-case YML shows that the extension is compared without regard to case.
  ASSERT_EQ(decode("config.YML", R"(
Cluster: prod
force: yes
small: 0x10
port: 0o17
ratio: .5
timeout: 10s
delay: 10
ips: [a, 'b']
ports: [1_000, 010, +5]
weights: [10.0, .inf]
labels:
  app: web
  1: one
  on: switch
  quoted: "true"
defaults: &defaults
  address: ":8080"
entryPoints:
  web:
    <<: *defaults
    grace: 1s
servers:
  - url: one
  - url: two
    weight: 3.0
)",
                   o),
            "");
  EXPECT_EQ(o.Cluster, "prod");
  EXPECT_TRUE(o.Force);
  // Integer notations resolve before they reach the field: 0x10 is 16, 0o17 is 15, and in the
  // ports below 010 is octal 8 and 1_000 is 1000.
  EXPECT_EQ(o.Small, 16);
  EXPECT_EQ(o.Port, 15);
  EXPECT_FLOAT_EQ(o.Ratio, 0.5f);
  EXPECT_EQ(o.Timeout.ns, 10 * base::kSecond);
  // Unlike Timeout, this field takes a bare number as nanoseconds, so 10 stays 10.
  EXPECT_EQ(o.Delay.ns, 10);
  EXPECT_EQ(o.Ips, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.Ports, (std::vector<long long>{1000, 8, 5}));
  ASSERT_EQ(o.Weights.size(), 2u);
  EXPECT_EQ(o.Weights[0], 10);
  EXPECT_TRUE(std::isinf(o.Weights[1]));
  // Keys are resolved before they become strings: the plain key on is a boolean and turns into
  // "true", and the number 1 turns into "1".
  EXPECT_EQ(o.Labels, (std::map<std::string, std::string>{
                          {"1", "one"}, {"app", "web"}, {"quoted", "true"}, {"true", "switch"}}));
  // The address arrives through the merge key. The defaults mapping that holds the anchor is
  // itself an unknown top-level key and is ignored.
  EXPECT_EQ(o.EntryPoints.at("web").Address, ":8080");
  EXPECT_EQ(o.EntryPoints.at("web").Grace.ns, base::kSecond);
  ASSERT_EQ(o.Servers.size(), 2u);
  EXPECT_EQ(o.Servers[1].URL, "two");
  // A float without a fraction, 3.0, is accepted for an integer field.
  EXPECT_EQ(o.Servers[1].Weight, 3);
}

TEST_F(FileDecode, Errors) {
  struct Case {
    std::string name, content, message;
  };
  // An @ stands for the file's path or, in the .toml rows, for wording that is not compared. An
  // unknown key fails at the top level when no known key is present, but a nested one fails by
  // itself. In frac.toml the float 1.5 is turned into text with six decimals, which the duration
  // parser refuses for want of a unit.
  const Case cases[] = {
      {"config.json", "{}", "unsupported file extension: @"},
      {"config", "a: b", "unsupported file extension: @"},
      {"empty.yaml", "", "no configuration found in file: @"},
      {"comment.yaml", "# nothing\n", "no configuration found in file: @"},
      {"unknown.yaml", "clusterz: a\n", "no valid configuration found in file: @"},
      {"null.yaml", "cluster:\n", "field cluster uses unsupported type: invalid"},
      {"nested.yaml", "kubernetes:\n  namespaec: x\n", "field not found, node: namespaec"},
      {"listnull.yaml", "ips: [a, ~]\n", "unsupported simple value type: invalid"},
      {"listlist.yaml", "ips: [[a]]\n", "unsupported simple value type: slice"},
      {"date.toml", "cluster = 1979-05-27T07:32:00Z\n", "field cluster uses unsupported type: struct"},
      {"frac.toml", "timeout = 1.5\n", R"(time: missing unit in duration "1.500000")"},
      {"seq.yaml", "- a\n- b\n", "yaml: line 1: cannot unmarshal !!seq into a map of options"},
      {"bad.yaml", "a: b\n c: d\n",
       "yaml: line 2, column 3: mapping values are not allowed in this context"},
      {"bad.toml", "cluster = \n", "toml: line 1, column 11: @"},
      // Outside strings and comments only ASCII may stand; found before the
      // reader, whose own test for such characters misbehaves.
      {"accent.toml", "cluster = \"\u00e9\" # \u00a1\nna\u00efve = 1\n",
       "toml: line 2, column 3: unexpected character '\u00ef' outside strings and comments"},
      {"afterstring.toml", "cluster = \"a\\\"\" \u3001\n",
       "toml: line 1, column 17: unexpected character '\u3001' outside strings and comments"},
      {"escape.toml", "cluster = \"\"\"a\\\u0113\"\"\"\n", "toml: line 1, column 15: invalid escape sequence"},
      {"blankescape.toml", "cluster = \"\"\"a\\ \t\u00e9\"\"\"\n", "toml: line 1, column 15: invalid escape sequence"},
      // A quote inside a token opens no string.
      {"midtoken.toml", "timeout = 1\"\u00e9\"\n",
       "toml: line 1, column 13: unexpected character '\u00e9' outside strings and comments"},
      {"midtokenbracket.toml", "timeout = 0k['\u00e9'\n",
       "toml: line 1, column 15: unexpected character '\u00e9' outside strings and comments"},
      {"afterarray.toml", "ips = ['a']'\u00e9'\n",
       "toml: line 1, column 13: unexpected character '\u00e9' outside strings and comments"},
  };
  // Columns count from one and name the offending character: in midtoken.toml the 1 is at column
  // 11, the quote at 12 and the accented letter at 13. For a bad escape the column is that of the
  // backslash.
  for (const Case& c : cases) {
    options o{};
    std::string path = (dir_ / c.name).string();
    std::string got = decode(c.name, c.content, o);
    std::string want = c.message;
    if (auto at = want.find('@'); at != std::string::npos) {
      if (c.name.ends_with(".toml")) {
        // The TOML reader's own wording is passed through; only its position is ours.
        EXPECT_TRUE(got.starts_with(want.substr(0, at))) << c.name << ": " << got;
        // Skips the exact comparison below; TOML rows without an @ still reach it.
        continue;
      }
      want.replace(at, 1, path);
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(FileDecode, TomlNonAsciiInStringsAndComments) {
  options o{};
  // The first of the three inner quotes is escaped, so the two after it do not close the string
  // and the accented letter is still inside.
  ASSERT_EQ(decode("strings.toml", "# \u00a1ol\u00e9!\ncluster = \"\"\"a\\\"\"\"\u00e9\"\"\" # \u3001\n", o), "");
  EXPECT_EQ(o.Cluster, "a\"\"\"\u00e9");
  // TOML drops a line break directly after the opening quotes, so the value starts at the letter.
  ASSERT_EQ(decode("literal.toml", "cluster = '''\n\u00e9'''\n", o), "");
  EXPECT_EQ(o.Cluster, "\u00e9");
  // The literal is split after the byte order mark because a hex escape takes in as many hex
  // digits as follow, and the c of cluster is one.
  ASSERT_EQ(decode("bom.toml", "\xEF\xBB\xBF" "cluster = 'bom'\n", o), "");
  EXPECT_EQ(o.Cluster, "bom");
  // A line continued by a backslash goes on at its first non-blank, whatever
  // character that is (the reader tests it for whitespace to trim).
  ASSERT_EQ(decode("continued.toml",
                   "\xEF\xBB\xBF" "cluster = \"\"\"a\\\n  \u00e9b\\  \n\n\ufef7\\\n\U0001F600\\\n\u00a0c\"\"\"\n", o),
            "");
  // U+FEF7 shares its first two UTF-8 bytes with the byte order mark, and the no-break space is
  // not whitespace to TOML; both must survive the trimming.
  EXPECT_EQ(o.Cluster, "a\u00e9b\ufef7\U0001F600\u00a0c");
  // Strings in arrays across lines, quoted keys in inline tables and headers.
  options p{};
  ASSERT_EQ(decode("keys.toml", "ips = [\n  '\u00e9', \"\u00e8\",\n]\n['labels']\n'a.\u00e9' = '\u00e0'\n", p), "");
  EXPECT_EQ(p.Ips, (std::vector<std::string>{"\u00e9", "\u00e8"}));
  // A quoted key is one key, so its dot does not split it into two levels.
  EXPECT_EQ(p.Labels["a.\u00e9"], "\u00e0");
  options q{};
  ASSERT_EQ(decode("inline.toml", "labels = { 'a.\u00e9' = '\u00e0', \"b\" = 'c'}\n", q), "");
  EXPECT_EQ(q.Labels["a.\u00e9"], "\u00e0");
}

TEST_F(FileDecode, ReadErrorsAndNoRecord) {
  options o{};
  std::string missing = (dir_ / "missing.toml").string();
  base::Error err = Decode(missing, reflect::ValueOf(o));
  ASSERT_TRUE(err);
  // The reader's error is passed through unchanged.
  EXPECT_EQ(err.Message(), base::ReadFile(missing).error().Message());
  EXPECT_TRUE(err.Is(base::ErrorTag::notExist));
  // The same missing path gives no error here: with a null record there is nothing to fill.
  EXPECT_FALSE(Decode(missing, reflect::Value{}));
}

TEST(FileDecodeContent, RefusesRunawayAliasesAndNesting) {
  // Each list from b to h holds ten aliases of the one before, so a few hundred bytes stand for
  // 100,000,000 scalars in h. Decoding must stop with an error instead of expanding them.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'h'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  options o{};
  base::Error err = DecodeContent(bomb, Format::yaml, "bomb.yaml", reflect::ValueOf(o));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: document contains excessive aliasing");

  std::string deep = "ips: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  // 5000 nested lists go well past the limit of 1000, so the error must come from the depth check
  // and not from an exhausted stack.
  err = DecodeContent(deep, Format::yaml, "deep.yaml", reflect::ValueOf(o));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: line 1: exceeded max depth of 1000");
}

}  // namespace
}  // namespace config::file
