// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/help.h"

#include <gtest/gtest.h>

namespace cli::help {
namespace {

TEST(WrapDescription, CutsAtTheLastBlankWithinEightyBytes) {
  std::string word80(80, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"short text", "short text"},
      {std::string(81, 'x'), std::string(80, 'x') + "\n\t\tx"},
      {std::string(160, 'x'), std::string(80, 'x') + "\n\t\t" + std::string(80, 'x')},
      {word80 + " b", word80 + "\n\t\tb"},
      {std::string(70, 'a') + " " + std::string(20, 'b'), std::string(70, 'a') + "\n\t\t" + std::string(20, 'b')},
      {word80 + "  b", word80 + "\n\t\t b"},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapDescription(c.in), c.want) << c.in;
}

TEST(SliceIndexN, ReplacesEveryFirstIndex) {
  EXPECT_EQ(SliceIndexN("servers[0].url"), "servers[n].url");
  EXPECT_EQ(SliceIndexN("a[0].b[0].c[1]"), "a[n].b[n].c[1]");
}

class Named final : public GettableResource, public DeletableResource {
 public:
  Named(std::string singular, std::string plural, std::vector<std::string> shortNames)
      : singular_(std::move(singular)), plural_(std::move(plural)), short_(std::move(shortNames)) {}
  std::string Singular() const override { return singular_; }
  std::string Plural() const override { return plural_; }
  std::vector<std::string> ShortNames() const override { return short_; }
  std::unique_ptr<Command> Get(const std::string&, const Loaders&) const override { return nullptr; }
  std::unique_ptr<Command> Delete(const std::string&, const Loaders&) const override { return nullptr; }

 private:
  std::string singular_, plural_;
  std::vector<std::string> short_;
};

TEST(PrintHelp, DefaultLayoutWithoutOptions) {
  Command cmd;
  cmd.Name = "version";
  cmd.Description = "Print version";
  base::StringWriter out;
  ASSERT_TRUE(cmd.PrintHelp(out).Ok());
  EXPECT_EQ(out.Text(),
            "version    Print version\n"
            "\n"
            "Usage: version [command] [flags] [arguments]\n"
            "\n"
            "Use \"version [command] --help\" for help on any command.\n"
            "\n");
}

TEST(PrintHelp, HiddenChildrenLeaveEmptyLines) {
  Command support;
  support.Name = "support";
  for (const char* name : {"configs", "tasks"}) {
    auto c = std::make_unique<Command>();
    c->Name = name;
    c->Hidden = true;
    (void)support.AddCommand(std::move(c));
  }
  base::StringWriter out;
  ASSERT_TRUE(support.PrintHelp(out).Ok());
  EXPECT_EQ(out.Text(),
            "support    \n\nUsage: support [command] [flags] [arguments]\n\n"
            "Use \"support [command] --help\" for help on any command.\n\nCommands:\n\n\n\n");
}

TEST(PrintHelp, VerbLayoutNamesResourcesByVerb) {
  Resources resources({std::make_shared<Named>("node", "nodes", std::vector<std::string>{"n"}),
                       std::make_shared<Named>("tls-cert", "tls-certs", std::vector<std::string>{"tc", "t"})});
  for (std::string verb : {"get", "delete"}) {
    Command cmd;
    cmd.Name = verb;
    cmd.Description = "Do things";
    cmd.CustomHelpFunc = PrintHelp({}, resources, Layout::verb);
    base::StringWriter out;
    ASSERT_TRUE(cmd.PrintHelp(out).Ok());
    std::string pad(verb.size() == 3 ? 4 : 4, ' ');
    std::string listing = verb == "get" ? "    nodes, n\n    tls-certs, tc, t\n" : "    node, n\n    tls-cert, tc, t\n";
    EXPECT_EQ(out.Text(), verb + pad + "Do things\n\nUsage: " + verb + " [resource] [flags]\n\nUse \"" + verb +
                              " [resource] --help\" for help on any command.\n\nResources:\n" + listing);
  }
  Command empty;
  empty.Name = "create";
  empty.CustomHelpFunc = PrintHelp({}, Resources(), Layout::verb);
  base::StringWriter out;
  ASSERT_TRUE(empty.PrintHelp(out).Ok());
  EXPECT_EQ(out.Text(), "create    \n\nUsage: create [resource] [flags]\n\nUse \"create [resource] --help\" for help on any command.\n\n");
}

}  // namespace
}  // namespace cli::help
