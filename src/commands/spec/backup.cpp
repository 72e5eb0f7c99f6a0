// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `backup`, `restore` and `recover`: the cluster's stored state.
#include "commands/spec/backup.h"
#include "commands/spec/commands.h"

namespace commands {

// Builds the commands that save, reload and repair a cluster's stored state. Each constructor
// calls NewCommand, which creates the option record, lets the lambda fill in the defaults and
// stores the action's number on the command; nothing here contacts a cluster.
std::unique_ptr<cli::Command> NewBackupCmd(const cli::Loaders& loaders) {
  return NewCommand<backupConfig>(
      "backup", "Backs up the configuration of a running Velmora cluster", loaders,
      [](backupConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Output = "velmora-backup";
        c.ArchiveType = "tar";
      },
      Action::backup);
}

std::unique_ptr<cli::Command> NewRestoreCmd(const cli::Loaders& loaders) {
  return NewCommand<restoreConfig>(
      "restore", "Restore a previously backed up cluster configuration", loaders,
      [](restoreConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        // Spells backup's default Output and ArchiveType joined by a dot; keep the three defaults
        // in step.
        c.Backup = "velmora-backup.tar";
      },
      Action::restore);
}

std::unique_ptr<cli::Command> NewRecoverCmd(const cli::Loaders& loaders) {
  return NewCommand<recoverConfig>(
      "recover", "Recovers a cluster that has lost quorum", loaders,
      [](recoverConfig& c) { c.Connection.Cluster = kDefaultCluster; }, Action::recover);
}

}  // namespace commands
