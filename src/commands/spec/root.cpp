// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The root of the command tree.
#include "cli/help.h"
#include "commands/buildinfo.h"
#include "commands/spec/commands.h"

namespace commands {

// Assembles the command tree under a single root and returns it to the caller as sole owner. The
// sub-commands are first gathered in a local vector, so that the help function can be given
// pointers to them, and are then moved into the root. A command added after the listing is taken
// still works but does not show up in the root's help.
std::unique_ptr<cli::Command> NewRootCmd(const cli::Loaders& loaders) {
  std::vector<std::unique_ptr<cli::Command>> commands;
  commands.push_back(NewApplyCmd(loaders));
  commands.push_back(NewGetCmd(loaders));
  commands.push_back(NewCreateCmd(loaders));
  commands.push_back(NewDeleteCmd(loaders));
  commands.push_back(NewRecoverCmd(loaders));
  commands.push_back(NewSetupCmd(loaders));
  commands.push_back(NewSupportCmd(loaders));
  commands.push_back(NewSupportDumpCmd(loaders));
  commands.push_back(NewBackupCmd(loaders));
  commands.push_back(NewRestoreCmd(loaders));
  commands.push_back(NewVersionCmd(loaders));

  auto root = std::make_unique<cli::Command>();
  root->Name = "velctl";
  root->Description = std::string("velctl is a controller for Velmora (Enterprise Edition).\n") +
                      "Complete documentation is available at " + buildinfo::kDocsURL + ".";
  root->Loaders = loaders;
  std::vector<const cli::Command*> listed;
  // These pointers outlast the moves below: moving a unique_ptr passes on ownership and leaves the
  // command at its address.
  for (const auto& c : commands) listed.push_back(c.get());
  root->CustomHelpFunc = cli::help::PrintHelp(std::move(listed), AllResources(), cli::help::Layout::root);
  for (auto& c : commands) (void)root->AddCommand(std::move(c));
  // Hidden, and absent from the root's listing above.
  (void)root->AddCommand(NewCompletionCmd(loaders));
  (void)root->AddCommand(NewCompleteCmd(*root, loaders));
  (void)root->AddCommand(NewManCmd(*root, loaders));
  return root;
}

}  // namespace commands
