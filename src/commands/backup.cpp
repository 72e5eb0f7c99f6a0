// `backup`, `restore` and `recover`: the cluster's stored state.
#include "commands/commands.h"
#include "commands/options.h"

namespace commands {
namespace {

struct backupConfig {
  clusterOptions Connection;
  std::string Output;
  std::string ArchiveType;

  static constexpr std::string_view TypeName = "main.backupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = backupConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Output, R"(description:"Path of the archive to create")"),
                                    VELCTL_FIELD(ArchiveType, R"(description:"Type of the archive to create")"));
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
                                    VELCTL_FIELD(Backup, R"(description:"Path of the archive")"),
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

}  // namespace

std::unique_ptr<cli::Command> NewBackupCmd(const cli::Loaders& loaders) {
  return NewCommand<backupConfig>(
      "backup", "Backs up the configuration of a running Velmora cluster", loaders,
      [](backupConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Output = "velmora-backup";
        c.ArchiveType = "tar";
      },
      [](backupConfig&) { return notImplemented("backup"); });
}

std::unique_ptr<cli::Command> NewRestoreCmd(const cli::Loaders& loaders) {
  return NewCommand<restoreConfig>(
      "restore", "Restore a previously backed up cluster configuration", loaders,
      [](restoreConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Backup = "velmora-backup.tar";
      },
      [](restoreConfig&) { return notImplemented("restore"); });
}

std::unique_ptr<cli::Command> NewRecoverCmd(const cli::Loaders& loaders) {
  return NewCommand<recoverConfig>(
      "recover", "Recovers a cluster that has lost quorum", loaders,
      [](recoverConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](recoverConfig&) { return notImplemented("recover"); });
}

}  // namespace commands
