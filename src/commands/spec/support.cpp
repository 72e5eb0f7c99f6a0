// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `support-dump` and the hidden `support` listings.
#include "commands/spec/support.h"
#include "commands/spec/commands.h"

namespace commands {
namespace {

// Builds the visible `support-dump` command and a hidden `support` parent with hidden children.
// The listings differ in name and action alone, so one helper makes them over a shared option
// record, while `remove-config` has its own record and is built in place. Every command gets the
// default cluster as a preset, apart from the parent, which has no options.
std::unique_ptr<cli::Command> newListingCmd(std::string name, const cli::Loaders& loaders, Action action) {
  auto cmd = NewCommand<listingConfig>(
      std::move(name), "", loaders,
      [](listingConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      action);
  cmd->Hidden = true;
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewSupportDumpCmd(const cli::Loaders& loaders) {
  return NewCommand<supportDumpConfig>(
      "support-dump", "Gather data from the cluster to assist in support", loaders,
      [](supportDumpConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Output = "velmora-support-dump";
      },
      Action::supportDump);
}

std::unique_ptr<cli::Command> NewSupportCmd(const cli::Loaders& loaders) {
  // Made directly rather than through NewCommand, since the parent has no option record and no
  // action; it just groups its children.
  auto support = std::make_unique<cli::Command>();
  support->Name = "support";
  support->Loaders = loaders;
  support->Hidden = true;
  (void)support->AddCommand(newListingCmd("configs", loaders, Action::supportConfigs));
  auto remove = NewCommand<removeConfigConfig>(
      "remove-config", "", loaders, [](removeConfigConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      Action::supportRemoveConfig);
  // Hidden is set on the child as well as the parent, and before the move below gives the pointer
  // away.
  remove->Hidden = true;
  (void)support->AddCommand(std::move(remove));
  (void)support->AddCommand(newListingCmd("services", loaders, Action::supportServices));
  (void)support->AddCommand(newListingCmd("tasks", loaders, Action::supportTasks));
  return support;
}

}  // namespace commands
