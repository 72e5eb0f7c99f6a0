// The static-configuration resource: show the cluster's static configuration.
#include "api/client.h"
#include "base/writer.h"
#include "commands/options.h"
#include "commands/resource/resource.h"
#include "render/json.h"
#include "render/render.h"
#include "staticconfig/configuration.h"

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

base::Error runGetStaticConfig(const getStaticConfigConfig& options) {
  base::Result<api::Client> client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  auto response = client->GetStaticConfiguration();
  if (!response) return base::Errorf("unable to get static configuration: {}", response.error());

  // A fresh record without defaults: it shows what the cluster holds, nothing more.
  staticconfig::Config config{};
  if (base::Error err = render::DecodeJSON(response->config(), config)) {
    return base::Errorf("unable to deserialize static configuration: {}", err);
  }

  if (base::Error err = render::Struct(options.Format, base::Stdout(), config)) {
    return base::Errorf("unable to write static config: {}", err);
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> StaticConfig::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getStaticConfigConfig>(
      name, "Get cluster static configuration", loaders,
      [](getStaticConfigConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "yaml";
      },
      runGetStaticConfig);
}

}  // namespace commands::resource
