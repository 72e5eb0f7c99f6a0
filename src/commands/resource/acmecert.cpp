// The ACME certificate resource: list the certificates obtained automatically.
#include "api/client.h"
#include "base/writer.h"
#include "commands/options.h"
#include "commands/resource/resource.h"
#include "commands/resource/rows.h"
#include "commands/resource/sans.h"
#include "render/render.h"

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

base::Error getACMECertificates(const getACMECertsConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  auto response = client->GetACMECertificates();
  if (!response) return base::Errorf("unable to get ACME certificates: {}", response.error());

  // Each row is made from the answer as it is printed, not kept.
  SANsLayout layout = SANsLayoutFor(config.Format, config.NoTrunc);
  auto rows = [&](const std::function<void(const acmeCertificate&)>& visit) {
    response->ForEach([&](const ::CertificateMeta& c) {
      visit({c.id(), c.cn(), JoinSANs(c.sans(), layout), c.not_after()});
    });
  };
  if (auto err = render::Rows<acmeCertificate>(config.Format, base::Stdout(), response->size(), rows)) {
    return base::Errorf("unable to get ACME certificates: {}", err);
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> ACMECertificate::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getACMECertsConfig>(
      name, "Get ACME certificates from the cluster", loaders,
      [](getACMECertsConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      getACMECertificates);
}

}  // namespace commands::resource
