// The ACME certificate resource: list the certificates obtained automatically.
#include "commands/options.h"
#include "commands/resource/resource.h"

namespace commands::resource {
namespace {

struct getACMECertsConfig {
  clusterOptions Connection;
  bool NoTrunc;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getACMECertsConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getACMECertsConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(NoTrunc, R"(description:"Do not truncate output")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml | text)")~"));
  }
};

}  // namespace

std::unique_ptr<cli::Command> ACMECertificate::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getACMECertsConfig>(
      name, "Get ACME certificates from the cluster", loaders,
      [](getACMECertsConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      [](getACMECertsConfig&) { return notImplemented("get acme-certs"); });
}

}  // namespace commands::resource
