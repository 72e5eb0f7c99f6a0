// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/assets.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace templates {
namespace {

// The embedded text is compared at run time with the files under VELCTL_SOURCE_DIR, so the test
// needs the source tree it was built from. A template added to the tree has to be added to this
// table too before it is compared.
TEST(AssetsTest, EveryTemplateIsStoredByteForByte) {
  struct Case {
    std::string_view platform;
    std::string_view name;
    // Each platform has a lookup function of its own, so a row carries the one to call.
    base::Result<std::string_view> (*asset)(std::string_view);
  };
  const Case cases[] = {
      {"kubernetes", "crd.yaml.tmpl", kubernetes::Asset},
      {"kubernetes", "namespace.yaml.tmpl", kubernetes::Asset},
      {"kubernetes", "rbac.yaml.tmpl", kubernetes::Asset},
      {"kubernetes", "secrets.yaml.tmpl", kubernetes::Asset},
      {"kubernetes", "controller.yaml.tmpl", kubernetes::Asset},
      {"kubernetes", "proxy.yaml.tmpl", kubernetes::Asset},
      {"swarm", "controllers.yaml.tmpl", swarm::Asset},
      {"swarm", "proxies.yaml.tmpl", swarm::Asset},
  };
  for (const Case& c : cases) {
    auto text = c.asset(c.name);
    ASSERT_TRUE(text) << c.name << ": " << text.error().Message();
    // Byte for byte the file in the source tree.
    std::ifstream file(std::string(VELCTL_SOURCE_DIR) + "/src/templates/" + std::string(c.platform) + "/" +
                           std::string(c.name),
                       std::ios::binary);
    std::ostringstream source;
    source << file.rdbuf();
    // A source file that cannot be opened reads as empty text, which shows up here as a difference
    // from any template with content.
    EXPECT_EQ(*text, source.str()) << c.name;
  }
}

TEST(AssetsTest, UnknownNamesAreReportedAsGiven) {
  auto missing = kubernetes::Asset("nope.tmpl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Asset nope.tmpl not found");
  // Each platform only holds its own files.
  auto other = swarm::Asset("crd.yaml.tmpl");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "Asset crd.yaml.tmpl not found");
  // Backslashes count as forward slashes, but the message keeps the name given.
  auto backslash = swarm::Asset("sub\\proxies.yaml.tmpl");
  ASSERT_FALSE(backslash);
  EXPECT_EQ(backslash.error().Message(), "Asset sub\\proxies.yaml.tmpl not found");
}

TEST(AssetsDeathTest, MustAssetAbortsOnUnknownName) {
  // For a known name MustAsset gives the same text as Asset; the two differ only in how they fail.
  EXPECT_EQ(kubernetes::MustAsset("crd.yaml.tmpl"), kubernetes::Asset("crd.yaml.tmpl").value());
  // The call runs in a child process, whose standard error is matched against a regular
  // expression, hence the escaped parentheses. The abort does not end the test program.
  EXPECT_DEATH(kubernetes::MustAsset("nope.tmpl"), "asset: Asset\\(nope.tmpl\\): Asset nope.tmpl not found");
  EXPECT_DEATH(swarm::MustAsset("namespace.yaml.tmpl"),
               "asset: Asset\\(namespace.yaml.tmpl\\): Asset namespace.yaml.tmpl not found");
}

}  // namespace
}  // namespace templates
