// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "yaml/document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins down how YAML text becomes typed values and a node tree, and which documents are refused.
// Scalars are resolved on their own first, without a document. The other tests load a text into a
// Document and then read either the tree, through its root and lookups by key, or, after a failed
// load, the kind and line of the problem. Several rules apply only when a limit switches them on,
// so the same text can fail in one load and pass in another.
TEST(ResolveTest, YAML11Scalars) {
  struct Case {
    const char* text;
    yaml::Tag want;
  } cases[] = {
      {"", yaml::Tag::Null},         {"~", yaml::Tag::Null},        {"NULL", yaml::Tag::Null},
      {"yes", yaml::Tag::Bool},      {"Off", yaml::Tag::Bool},      {"n", yaml::Tag::Bool},
      {"0x1F", yaml::Tag::Int},      {"1_000", yaml::Tag::Int},     {"-12", yaml::Tag::Int},
      {"18446744073709551615", yaml::Tag::Int},                     {"99999999999999999999", yaml::Tag::Float},
      {"1.5e3", yaml::Tag::Float},   {".5", yaml::Tag::Float},      {"-.INF", yaml::Tag::Float},
      {"1.", yaml::Tag::Float},      {"2001-12-14", yaml::Tag::Timestamp},
      {"2001-1-2t10:00", yaml::Tag::Timestamp},                     {"<<", yaml::Tag::Merge},
      {"1:20", yaml::Tag::Str},      {"2001-12-1x", yaml::Tag::Str}, {"12345-1-1", yaml::Tag::Str},
      {"1e", yaml::Tag::Str},        {".", yaml::Tag::Str},         {"-", yaml::Tag::Str},
      {"yess", yaml::Tag::Str},      {"fd00::1", yaml::Tag::Str},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml::Resolve(c.text).tag, c.want) << c.text;

  // This is 2^64 - 1, the largest value an unsigned 64-bit integer holds and too large for a
  // signed one, hence the flag. The longer number in the table no longer fits and becomes a Float.
  yaml::Resolved big = yaml::Resolve("18446744073709551615");
  EXPECT_TRUE(big.isUnsigned);
  EXPECT_EQ(big.unsignedInteger, 18446744073709551615u);
  EXPECT_EQ(yaml::Resolve("0o17").integer, 15);
  EXPECT_TRUE(yaml::Resolve("on").boolean);
  EXPECT_FALSE(yaml::Resolve("N").boolean);

  // Base-60 numbers are recognised by a separate check, while Resolve leaves "1:20" a string.
  // Parts after a colon must stay below 60: "190:20:30.15" passes, "1:60" does not.
  for (const char* base60 : {"1:20", "-3:25:45", "190:20:30.15", "1_0:5"}) EXPECT_TRUE(yaml::IsBase60Float(base60)) << base60;
  for (const char* other : {"1:60", "1:", ":1", "1", "a:1", "1:2a"}) EXPECT_FALSE(yaml::IsBase60Float(other)) << other;
}

TEST(DocumentTest, TreeAliasesAndNulls) {
  yaml::Document doc;
  ASSERT_TRUE(doc.Load("a: &x [1, 'two']\nb: *x\nc: !!null x\nd: \"~\"\ne: ~\n"));
  const yaml::Node* root = doc.Root();
  ASSERT_TRUE(root && root->IsMapping());
  const yaml::Node* a = yaml::Document::Get(root, "a");
  ASSERT_TRUE(a && a->IsSequence());
  EXPECT_EQ(yaml::Document::Get(root, "b"), a);  // an alias is the node it names
  EXPECT_EQ(a->line, 1u);
  // The plain flag tells unquoted scalars from quoted ones, which is why "~" in quotes under d is
  // a string and the bare ~ under e is null.
  EXPECT_TRUE(a->children[0]->plain);
  EXPECT_FALSE(a->children[1]->plain);
  EXPECT_TRUE(yaml::Document::Get(root, "c")->IsNull());
  EXPECT_FALSE(yaml::Document::Get(root, "d")->IsNull());
  EXPECT_TRUE(yaml::Document::Get(root, "e")->IsNull());
  EXPECT_EQ(yaml::Document::Get(root, "missing"), nullptr);

  // A load can succeed and still leave no root, so a caller has to check Root() for null even
  // after Load returned true.
  ASSERT_TRUE(doc.Load("# only a comment\n"));
  EXPECT_EQ(doc.Root(), nullptr);
}

TEST(DocumentTest, LimitsAndProblems) {
  using Kind = yaml::Problem::Kind;
  // Nine levels of ten aliases each stand for 10^9 nodes: refused, and quickly.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  struct Case {
    std::string text;
    yaml::Limits limits;
    Kind want;
    size_t line;
  } cases[] = {
      {bomb, {}, Kind::Aliasing, 5},
      {std::string(70, '[') + std::string(70, ']'), {.maxDepth = 64}, Kind::Depth, 1},
      {"a: *nowhere\n", {}, Kind::UnknownAnchor, 1},
      {"a: &s [*s]\n", {}, Kind::UnknownAnchor, 1},  // a node cannot hold itself
      {"a: 1\n? [k]\n: v\n", {.scalarKeys = true}, Kind::ComplexKey, 2},
      {"a: &x 1\nb: &x 2\n", {.uniqueAnchors = true}, Kind::DuplicateAnchor, 2},
      {"a: {x: 1}\nb: {<<: [*nowhere]}\n", {.mergeKeys = true}, Kind::UnknownAnchor, 2},
      {"a: &m {x: 1}\nb:\n  <<: [*m, 2]\n", {.mergeKeys = true}, Kind::Merge, 3},
      {"b: {<<: ~}\n", {.mergeKeys = true}, Kind::Merge, 1},
      {"a: b\n c: d\n", {}, Kind::Syntax, 2},
  };
  for (const auto& c : cases) {
    yaml::Document doc;
    ASSERT_FALSE(doc.Load(c.text, c.limits)) << c.text;
    EXPECT_EQ(doc.Problem().kind, c.want) << c.text;
    EXPECT_EQ(doc.Problem().line, c.line) << c.text;
  }
  // What the limits refuse passes without them.
  yaml::Document doc;
  EXPECT_TRUE(doc.Load("a: 1\n? [k]\n: v\n"));
  // The quoted '<<' is an ordinary key, so its value 3 is not checked as a merge, while the plain
  // one accepts a list mixing an alias and an inline mapping.
  EXPECT_TRUE(doc.Load("a: &m {x: 1}\nb: {<<: [*m, {y: 2}], '<<': 3}\n", {.mergeKeys = true}));
  EXPECT_TRUE(doc.Load("b: {<<: ~}\n"));
  EXPECT_TRUE(doc.Load("a: &x 1\nb: &x 2\nc: *x\n"));
  // When an anchor is defined twice, an alias takes the latest definition before it.
  EXPECT_EQ(yaml::Document::Get(doc.Root(), "c")->value, "2");
  ASSERT_TRUE(doc.Load("a: &s [*s]\n", {.selfReference = true}));
  const yaml::Node* a = yaml::Document::Get(doc.Root(), "a");
  // The sequence is its own first child here, so a recursive walk over such a tree needs its own
  // way to stop.
  EXPECT_EQ(a->children.at(0), a);
}

}  // namespace
