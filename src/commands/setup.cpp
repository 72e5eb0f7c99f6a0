// `setup` and its sub-command `gen`.
#include "commands/setup.h"

#include "commands/commands.h"
#include "commands/options.h"

namespace commands {

std::unique_ptr<cli::Command> NewSetupCmd(const cli::Loaders& loaders) {
  auto cmd = NewCommand<setup::setupConfig>(
      "setup", "Setup a cluster to manage", loaders,
      [](setup::setupConfig& c) {
        c.Output = "./bundle.zip";
        c.Cluster = kDefaultCluster;
      },
      [](setup::setupConfig&) { return notImplemented("setup"); });
  (void)cmd->AddCommand(NewCommand<setup::genConfig>(
      "gen", "Generate the platform installation files", loaders,
      [](setup::genConfig& c) {
        c.Bundle = "./bundle.zip";
        c.Cluster = kDefaultCluster;
      },
      [](setup::genConfig&) { return notImplemented("setup gen"); }));
  return cmd;
}

}  // namespace commands
