// `apply`: pushes a static configuration file to the cluster.
#include "commands/commands.h"
#include "commands/options.h"

namespace commands {
namespace {

struct applyConfig {
  clusterOptions Connection;
  std::string File;

  static constexpr std::string_view TypeName = "main.applyConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = applyConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(File, R"(description:"Path to the configuration file")"));
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewApplyCmd(const cli::Loaders& loaders) {
  return NewCommand<applyConfig>(
      "apply", "Apply configuration to a cluster", loaders,
      [](applyConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](applyConfig&) { return notImplemented("apply"); });
}

}  // namespace commands
