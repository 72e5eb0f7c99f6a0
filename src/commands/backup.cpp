// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `backup`, `restore` and `recover`: the cluster's stored state.
#include <utility>

#include "api/client.h"
#include "base/pathutil.h"
#include "base/terminal.h"
#include "commands/actions.h"
#include "commands/outputfile.h"

namespace commands {
namespace {

// The success line is shown as progress is: the archive and the exit status
// are the command's result, whatever becomes of standard output.
void printSuccess(std::string_view text, std::string_view path) {
  static_cast<void>(base::Stdout().Write(fmt::format("{} {} {}\n", base::term::Success(base::term::kCheckMark), text, path)));
}

// The connection is made before the step starts, so a failed connection is returned without any
// progress output.
base::Error runBackup(const backupConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  base::term::StepPrinter steps;
  steps.Start("Running cluster backup");
  auto archive = client->Backup(api::BackupConfig{.ArchiveType = config.ArchiveType});
  if (!archive) return steps.Fail(base::Errorf("unable to download backup: {}", archive.error()));

  // With ArchiveType "tar", an Output of "out/state" and one of "out/state.tar" both give
  // "out/state.tar".
  std::string path = UniquePath(config.Output, config.ArchiveType);
  // The archive is written piece by piece, without first joining it into one string.
  if (base::Error err = WriteOutputFile(path, archive->Chunks())) {
    return steps.Fail(base::Errorf("unable to save the generated archive: {}", err));
  }
  // Download and save count as one step, so it is marked done only once the file has been renamed
  // into place.
  steps.Ok();

  printSuccess("Successfully generated backup archive", path);
  return {};
}

base::Error runRestore(const restoreConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  // The expanded path goes to the client, while the success line repeats the path as the operator
  // typed it.
  std::string path = base::pathutil::Expand(config.Backup);
  base::term::StepPrinter steps;
  steps.Start("Running cluster restore");
  // Force is handed on as given; nothing here asks for confirmation or inspects the archive first.
  if (base::Error err = client->Restore(path, config.Force)) {
    return steps.Fail(base::Errorf("unable to restore backup: {}", err));
  }
  steps.Ok();

  printSuccess("Successfully restored from previous backup", config.Backup);
  return {};
}

}  // namespace

base::Error RunBackup(const backupConfig& config) { return runBackup(config); }

base::Error RunRestore(const restoreConfig& config) { return runRestore(config); }

}  // namespace commands
