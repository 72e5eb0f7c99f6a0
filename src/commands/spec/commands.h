// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Constructors of the top-level commands, in the order the root lists them.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cli/resource.h"

namespace commands {

std::unique_ptr<cli::Command> NewApplyCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewGetCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewCreateCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewDeleteCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewRecoverCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewSetupCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewSupportCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewSupportDumpCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewBackupCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewRestoreCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewVersionCmd(const cli::Loaders& loaders);

// Hidden commands that ship velctl: the completion scripts, the completion
// entry point the scripts call, and the manual page; the last two read the
// whole tree under `root`.
std::unique_ptr<cli::Command> NewCompletionCmd(const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewCompleteCmd(const cli::Command& root, const cli::Loaders& loaders);
std::unique_ptr<cli::Command> NewManCmd(const cli::Command& root, const cli::Loaders& loaders);
// The manual page velctl(1) in roff.
std::string ManPage(const cli::Command& root);

// The resource kinds, in registry order.
const cli::Resources& AllResources();

// The whole command tree: the root "velctl" with the eleven commands.
std::unique_ptr<cli::Command> NewRootCmd(const cli::Loaders& loaders);

}  // namespace commands
