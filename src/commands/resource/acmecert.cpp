// The ACME certificate resource: list the certificates obtained automatically.
#include "api/client.h"
#include "base/writer.h"
#include "commands/actions.h"
#include "commands/resource/rows.h"
#include "commands/resource/sans.h"
#include "render/render.h"

namespace commands::resource {
namespace {

base::Error getACMECertificates(const getACMECertsConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  auto response = client->GetACMECertificates();
  if (!response) return base::Errorf("unable to get ACME certificates: {}", response.error());

  SANsLayout layout = SANsLayoutFor(config.Format, config.NoTrunc);
  std::vector<acmeCertificate> rows;
  rows.reserve(static_cast<size_t>(response->certificates_size()));
  for (const ::CertificateMeta& c : response->certificates()) {
    rows.push_back({c.id(), c.cn(), JoinSANs(c.sans(), layout), c.not_after()});
  }
  if (auto err = render::Slice(config.Format, base::Stdout(), rows)) {
    return base::Errorf("unable to get ACME certificates: {}", err);
  }
  return {};
}

}  // namespace

base::Error RunGetACMECerts(const getACMECertsConfig& config) { return getACMECertificates(config); }

}  // namespace commands::resource
