// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include "base/deferred_init.h"
#include "commands/actions.h"

namespace {

// An action refuses to run before the libraries are initialised, and on a
// record of another type than its own.
TEST(CommandActions, RunChecksInitialisationAndRecord) {
  cli::Command cmd;
  cmd.Name = "nodes";
  cmd.Configure(std::make_shared<commands::applyConfig>());

  base::Error early = commands::Run(commands::Action::getNodes, cmd);
  ASSERT_TRUE(early);
  EXPECT_EQ(early.Message(), "command nodes runs before the initialisation of its libraries");

  char arg0[] = "actions_test";
  char* argv[] = {arg0, nullptr};
  base::RunDeferredInitializers(1, argv);
  base::Error mismatched = commands::Run(commands::Action::getNodes, cmd);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched.Message(), "command nodes has no option record of type resource.getNodesConfig");
}

}  // namespace
