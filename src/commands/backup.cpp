// `backup`, `restore` and `recover`: the cluster's stored state.
#include <utility>

#include "api/client.h"
#include "commands/recover.h"
#include "base/pathutil.h"
#include "base/terminal.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "commands/outputfile.h"

namespace commands {
namespace {

struct backupConfig {
  clusterOptions Connection;
  std::string Output;
  std::string ArchiveType;

  static constexpr std::string_view TypeName = "main.backupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = backupConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Output, R"(description:"Path of the archive to create" complete:"file")"),
        VELCTL_FIELD(ArchiveType, R"(description:"Type of the archive to create" complete:"tar|zip")"));
  }
};

struct restoreConfig {
  clusterOptions Connection;
  std::string Backup;
  bool Force;

  static constexpr std::string_view TypeName = "main.restoreConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = restoreConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Backup, R"(description:"Path of the archive" complete:"file")"),
                                    VELCTL_FIELD(Force, R"(description:"Force cluster restoration")"));
  }
};

struct recoverConfig {
  clusterOptions Connection;

  static constexpr std::string_view TypeName = "main.recoverConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = recoverConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded));
  }
};

// The success line is shown as progress is: the archive and the exit status
// are the command's result, whatever becomes of standard output.
void printSuccess(std::string_view text, std::string_view path) {
  static_cast<void>(base::Stdout().Write(fmt::format("{} {} {}\n", base::term::Success(base::term::kCheckMark), text, path)));
}

base::Error runBackup(const backupConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  base::term::StepPrinter steps;
  steps.Start("Running cluster backup");
  auto archive = client->Backup(api::BackupConfig{.ArchiveType = config.ArchiveType});
  if (!archive) return steps.Fail(base::Errorf("unable to download backup: {}", archive.error()));

  std::string path = UniquePath(config.Output, config.ArchiveType);
  if (base::Error err = writeFile(path, archive->Chunks())) {
    return steps.Fail(base::Errorf("unable to save the generated archive: {}", err));
  }
  steps.Ok();

  printSuccess("Successfully generated backup archive", path);
  return {};
}

base::Error runRestore(const restoreConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  std::string path = base::pathutil::Expand(config.Backup);
  base::term::StepPrinter steps;
  steps.Start("Running cluster restore");
  if (base::Error err = client->Restore(path, config.Force)) {
    return steps.Fail(base::Errorf("unable to restore backup: {}", err));
  }
  steps.Ok();

  printSuccess("Successfully restored from previous backup", config.Backup);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewBackupCmd(const cli::Loaders& loaders) {
  return NewCommand<backupConfig>(
      "backup", "Backs up the configuration of a running Velmora cluster", loaders,
      [](backupConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Output = "velmora-backup";
        c.ArchiveType = "tar";
      },
      runBackup);
}

std::unique_ptr<cli::Command> NewRestoreCmd(const cli::Loaders& loaders) {
  return NewCommand<restoreConfig>(
      "restore", "Restore a previously backed up cluster configuration", loaders,
      [](restoreConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Backup = "velmora-backup.tar";
      },
      runRestore);
}

std::unique_ptr<cli::Command> NewRecoverCmd(const cli::Loaders& loaders) {
  return NewCommand<recoverConfig>(
      "recover", "Recovers a cluster that has lost quorum", loaders,
      [](recoverConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](recoverConfig& c) { return RunRecover(c.Connection.Cluster, c.Connection.Socket); });
}

}  // namespace commands
