// `support-dump` and the hidden `support` listings.
#include "commands/commands.h"
#include "commands/options.h"

namespace commands {
namespace {

struct supportDumpConfig {
  clusterOptions Connection;
  std::string Output;

  static constexpr std::string_view TypeName = "main.supportDumpConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = supportDumpConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Output, R"(description:"Path of the archive to create")"));
  }
};

// The options of the configs, services and tasks listings.
struct listingConfig {
  clusterOptions Connection;
  std::string Format;

  static constexpr std::string_view TypeName = "support.listingConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = listingConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | text)")~"));
  }
};

struct removeConfigConfig {
  clusterOptions Connection;
  std::string ID;

  static constexpr std::string_view TypeName = "support.removeConfigConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = removeConfigConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the config to remove")"));
  }
};

std::unique_ptr<cli::Command> newListingCmd(std::string name, const cli::Loaders& loaders) {
  auto cmd = NewCommand<listingConfig>(
      name, "", loaders,
      [](listingConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      [name](listingConfig&) { return notImplemented("support " + name); });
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
      [](supportDumpConfig&) { return notImplemented("support-dump"); });
}

std::unique_ptr<cli::Command> NewSupportCmd(const cli::Loaders& loaders) {
  auto support = std::make_unique<cli::Command>();
  support->Name = "support";
  support->Resources = loaders;
  support->Hidden = true;
  (void)support->AddCommand(newListingCmd("configs", loaders));
  auto remove = NewCommand<removeConfigConfig>(
      "remove-config", "", loaders, [](removeConfigConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](removeConfigConfig&) { return notImplemented("support remove-config"); });
  remove->Hidden = true;
  (void)support->AddCommand(std::move(remove));
  (void)support->AddCommand(newListingCmd("services", loaders));
  (void)support->AddCommand(newListingCmd("tasks", loaders));
  return support;
}

}  // namespace commands
