// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `apply`: pushes a static configuration file to the cluster.
#include "commands/spec/apply.h"
#include "commands/spec/commands.h"

namespace commands {

std::unique_ptr<cli::Command> NewApplyCmd(const cli::Loaders& loaders) {
  return NewCommand<applyConfig>(
      "apply", "Apply configuration to a cluster", loaders,
      [](applyConfig& c) { c.Connection.Cluster = kDefaultCluster; }, Action::apply);
}

}  // namespace commands
