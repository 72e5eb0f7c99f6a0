// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/loaders.h"
#include "commands/spec/action.h"
#include "commands/spec/commands.h"

namespace {

void visit(const cli::Command& cmd, const std::string& path, std::map<int, std::string>& named,
           std::vector<std::string>& faults) {
  for (const auto& child : cmd.SubCommands()) {
    const std::string childPath = path + " " + child->Name;
    const bool hasAction = child->Action != cli::Command::kNoAction;
    // A command does one thing: its own Run or a bound action, which needs an
    // option record to act on.
    if (hasAction && child->Run) faults.push_back(childPath + ": both Run and an action");
    if (hasAction && !child->Configuration) faults.push_back(childPath + ": an action without an option record");
    if (hasAction) named.emplace(child->Action, childPath);
    visit(*child, childPath, named, faults);
  }
}

// Every action is named by some command and no runnable command is left
// without one; version, completion and the manual page run from the tree.
TEST(CommandSpec, EveryActionHasACommand) {
  auto root = commands::NewRootCmd(cli::DefaultLoaders());
  std::map<int, std::string> named;
  std::vector<std::string> faults;
  visit(*root, "velctl", named, faults);
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
  for (int a = 0; a <= static_cast<int>(commands::Action::getStaticConfig); ++a) {
    EXPECT_TRUE(named.contains(a)) << "no command names action " << a;
  }
  for (const auto& child : root->SubCommands()) {
    if (child->Name == "version" || child->Name == "completion" || child->Name == "__complete" || child->Name == "man") {
      EXPECT_TRUE(child->Run) << child->Name;
      EXPECT_EQ(child->Action, cli::Command::kNoAction) << child->Name;
    }
  }
}

}  // namespace
