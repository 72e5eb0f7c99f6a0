// The static-configuration resource: show the cluster's static configuration.
#include "commands/options.h"
#include "commands/resource/resource.h"

namespace commands::resource {
namespace {

struct getStaticConfigConfig {
  clusterOptions Connection;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getStaticConfigConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getStaticConfigConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml)")~"));
  }
};

}  // namespace

std::unique_ptr<cli::Command> StaticConfig::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getStaticConfigConfig>(
      name, "Get cluster static configuration", loaders,
      [](getStaticConfigConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "yaml";
      },
      [](getStaticConfigConfig&) { return notImplemented("get static-config"); });
}

}  // namespace commands::resource
