// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/command.h"

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "cli/resource.h"

namespace cli {
namespace {

// A tree shaped like velctl's: root -> get -> nodes, root -> version, with
// every Run recording its arguments.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  // Names of the commands that ran, in order; it stays empty when dispatch fails or help is asked
  // for. "fail" does not record itself.
  std::vector<std::string> ran;
  Args lastArgs;

  Tree() {
    root->Name = "velctl";
    auto get = std::make_unique<Command>();
    get->Name = "get";
    auto nodes = std::make_unique<Command>();
    nodes->Name = "nodes";
    nodes->Run = record("nodes");
    (void)get->AddCommand(std::move(nodes));
    auto version = std::make_unique<Command>();
    version->Name = "version";
    version->Run = record("version");
    auto failing = std::make_unique<Command>();
    failing->Name = "fail";
    failing->Run = [](const Args&) { return base::Error::New("boom"); };
    (void)root->AddCommand(std::move(get));
    (void)root->AddCommand(std::move(version));
    (void)root->AddCommand(std::move(failing));
  }

  std::function<base::Error(const Args&)> record(std::string name) {
    // The closure keeps the address of this Tree, so a Tree must not be copied or moved once
    // built: its handlers would go on writing to the old object. The name is captured by value
    // because the parameter ends with the call.
    return [this, name](const Args& args) {
      ran.push_back(name);
      lastArgs = args;
      return base::Error();
    };
  }

  std::string run(Args args) {
    // The first argument is the program's path, as in argv, and not a command to look up.
    base::Error err = Execute(*root, args);
    return err ? err.Message() : "";
  }
};

// The table fixes how words are walked. A root name typed again after the program path is skipped,
// and an option ends the walk, so "--cluster=x get nodes" stops at the root, which has nothing to
// run. A plain word after a runnable command is still looked up as a child, hence "version extra"
// fails. "-h" returns no error and runs nothing. Errors name the command reached, except that a
// lone program path is shown as typed.
TEST(Execute, DispatchesLikeTheCommandLine) {
  struct Case {
    Args args;
    std::string error;
    std::string ran;
    Args runArgs;
  } cases[] = {
      {{"/usr/bin/velctl"}, "command /usr/bin/velctl error: command velctl is not runnable", "", {}},
      {{"/usr/bin/velctl", "bogus"}, "command velctl error: command not found: bogus", "", {}},
      {{"/usr/bin/velctl", "get"}, "command get error: command get is not runnable", "", {}},
      {{"velctl", "get", "bogus"}, "command get error: command not found: bogus", "", {}},
      {{"velctl", "get", "nodes", "--cluster=x"}, "", "nodes", {"--cluster=x"}},
      {{"velctl", "velctl", "get", "nodes"}, "", "nodes", {}},
      {{"velctl", "--cluster=x", "get", "nodes"}, "command velctl error: command velctl is not runnable", "", {}},
      {{"velctl", "version", "--whatever"}, "", "version", {"--whatever"}},
      {{"velctl", "version", "extra"}, "command version error: command not found: extra", "", {}},
      {{"velctl", "fail"}, "command fail error: boom", "", {}},
      {{"velctl", "get", "nodes", "-h"}, "", "", {}},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps the records of one case out of the next.
    Tree t;
    EXPECT_EQ(t.run(c.args), c.error) << base::FormatList(c.args);
    EXPECT_EQ(t.ran.empty() ? "" : t.ran.front(), c.ran) << base::FormatList(c.args);
    if (!c.ran.empty()) {
      EXPECT_EQ(t.lastArgs, c.runArgs);
    }
  }
}

TEST(AddCommand, RefusesAChildNamedLikeItsParent) {
  Command parent;
  parent.Name = "get";
  auto child = std::make_unique<Command>();
  child->Name = "get";
  EXPECT_EQ(parent.AddCommand(std::move(child)).Message(),
            "child command cannot have the same name as their parent: get");
  // A refused child must leave no trace in the parent. A null child, by contrast, is accepted
  // without an error.
  EXPECT_TRUE(parent.SubCommands().empty());
  EXPECT_TRUE(parent.AddCommand(nullptr).Ok());
}

// A loader with a preset answer that logs its name before returning, so a loader that fails is
// recorded too.
class StopLoader : public ResourceLoader {
 public:
  StopLoader(std::vector<std::string>& calls, std::string name, base::Result<bool> answer)
      : calls_(calls), name_(std::move(name)), answer_(std::move(answer)) {}
  base::Result<bool> Load(const Args&, Command&) override {
    calls_.push_back(name_);
    return answer_;
  }

 private:
  // Held by reference: the vector must outlive the loader. In the test below it is declared before
  // the command that owns the loaders, so it is destroyed after it.
  std::vector<std::string>& calls_;
  std::string name_;
  base::Result<bool> answer_;
};

struct Options {
  std::string Cluster;
  static constexpr std::string_view TypeName = "test.options";
  static std::vector<reflect::Field> Fields() {
    using Self = Options;
    return reflect::FieldList<Self>(VELCTL_FIELD(Cluster, ""));
  }
};

// A loader's answer steers the chain: true means done and skips the rest, false hands over to the
// next, and an error stops the chain and keeps the command from running. If all of them answer
// false, the command still runs.
TEST(Run, LoadersStopAtTheFirstDoneOrError) {
  struct Case {
    base::Result<bool> first;
    std::vector<std::string> calls;
    bool ran;
  } cases[] = {
      {true, {"flag"}, true},
      {false, {"flag", "env"}, true},
      {base::Fail(base::Error::New("bad flag")), {"flag"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    bool ran = false;
    Command cmd;
    cmd.Name = "apply";
    cmd.Configure(std::make_shared<Options>());
    cmd.Loaders = {std::make_shared<StopLoader>(calls, "flag", c.first),
                   std::make_shared<StopLoader>(calls, "env", false)};
    cmd.Run = [&ran](const Args&) {
      ran = true;
      return base::Error();
    };
    // No option is called "x", but these loaders ignore their arguments, so the outcome depends on
    // their answers alone.
    base::Error err = Execute(cmd, {"velctl", "apply", "--x"});
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(ran, c.ran);
    if (!c.ran) {
      EXPECT_EQ(err.Message(), "command apply error: bad flag");
    }
  }
}

TEST(TitleCase, StartsEveryWordWithACapital) {
  struct Case {
    std::string_view in, want;
  } cases[] = {{"READY", "Ready"},
               {"in-progress", "In-Progress"},
               {"NOT_READY", "Not_ready"},
               {"down (leader)", "Down (Leader)"},
               {"r2d2 x", "R2d2 X"},
               {"\u00e9t\u00e9\u00a0\u00e9t\u00e9", "\u00c9t\u00e9\u00a0\u00c9t\u00e9"},
               {"", ""}};
  // A hyphen, a bracket, a space and the no-break space U+00A0 each start a new word; an
  // underscore and a digit do not, so "NOT_READY" becomes "Not_ready" and "r2d2" becomes "R2d2".
  for (const auto& c : cases) EXPECT_EQ(ToTitleCase(c.in), c.want);
}

}  // namespace
}  // namespace cli
