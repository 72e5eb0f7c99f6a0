// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup` and its sub-command `gen`.
#include "commands/spec/setup.h"

#include "commands/spec/commands.h"
#include "commands/spec/options.h"

namespace commands {

// Builds `setup` with its presets and hangs `gen` beneath it. Both presets name ./bundle.zip, as
// the Output of `setup` and as the Bundle of `gen`, so with no flags, and run from one directory,
// `gen` reads from the path that `setup` was told to store to.
std::unique_ptr<cli::Command> NewSetupCmd(const cli::Loaders& loaders) {
  auto cmd = NewCommand<setup::setupConfig>(
      "setup", "Setup a cluster to manage", loaders,
      [](setup::setupConfig& c) {
        c.Output = "./bundle.zip";
        c.Cluster = kDefaultCluster;
      },
      Action::setup);
  (void)cmd->AddCommand(setup::NewGenCmd(loaders));
  return cmd;
}

std::unique_ptr<cli::Command> setup::NewGenCmd(const cli::Loaders& loaders) {
  return NewCommand<genConfig>(
      "gen", "Generate the platform installation files", loaders,
      [](genConfig& c) {
        c.Bundle = "./bundle.zip";
        c.Cluster = kDefaultCluster;
      },
      Action::setupGen);
}

}  // namespace commands
