// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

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

base::Error RunGetACMECerts(const getACMECertsConfig& config) { return getACMECertificates(config); }

}  // namespace commands::resource
