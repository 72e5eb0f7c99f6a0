// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The TLS certificate resource: list, upload and remove certificates.
#include "api/client.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/writer.h"
#include "tls/certificate.h"
#include "commands/actions.h"
#include "commands/resource/rows.h"
#include "commands/resource/sans.h"
#include "render/render.h"

namespace commands::resource {
namespace {

enum class ArgumentRole { certificate, key };

// What a failed upload may repeat of a --cert or --key value. A key given as
// content is private key material, and so is a certificate value that holds a
// key (inputs swapped, or a combined PEM): only a path is shown for those.
std::string shownArgument(const base::FileOrContent& value, ArgumentRole role) {
  if (value.IsPath()) return value.String();
  if (role == ArgumentRole::key || value.String().find("PRIVATE KEY") != std::string::npos) return {};
  return value.String();
}

// All certificates uploaded from the command line go to this store.
constexpr std::string_view kDefaultStore = "default";

base::Error getTLSCerts(const getTLSCertsConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  auto response = client->GetTLSCertificates();
  if (!response) return base::Errorf("unable to get TLS certificates: {}", response.error());

  // Each row is made from the answer as it is printed, not kept.
  SANsLayout layout = SANsLayoutFor(config.Format, config.NoTrunc);
  auto rows = [&](const std::function<void(const tlsCert&)>& visit) {
    response->ForEach([&](const ::TLSCertificateMetadata& c) {
      tlsCert row;
      row.ID = c.id();
      if (!c.domains().empty()) row.CommonName = c.domains(0);
      row.SANs = JoinSANs(c.domains(), layout);
      row.NotAfter = c.not_after();
      row.Store = c.store();
      row.Default = c.default_();
      visit(row);
    });
  };
  if (auto err = render::Rows<tlsCert>(config.Format, base::Stdout(), response->size(), rows)) {
    return base::Errorf("unable to write certs: {}", err);
  }
  return {};
}

base::Error createTLSCert(const createTLSCertConfig& config) {
  // Connecting first reports an unreachable cluster whatever the files hold.
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  auto cert = tls::LoadCertificate(config.Cert.String(), config.Key.String());
  if (!cert) {
    return base::Errorf("unable to read certificate and key from files {} and {}: {}",
                        base::Quote(shownArgument(config.Cert, ArgumentRole::certificate)),
                        base::Quote(shownArgument(config.Key, ArgumentRole::key)), cert.error());
  }

  ::AddTLSCertificateRequest request;
  request.set_certificate(std::move(cert->Cert));
  request.set_key(std::move(cert->Key));
  request.set_store(std::string(kDefaultStore));
  request.set_default_(config.IsDefault);
  if (auto err = client->AddTLSCertificate(request)) return base::Errorf("unable to create TLS certificate: {}", err);
  return {};
}

base::Error deleteTLSCert(const deleteTLSCertConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  ::RemoveTLSCertificateRequest request;
  request.set_id(config.ID);
  if (auto err = client->RemoveTLSCertificate(request)) return base::Errorf("unable to delete TLS certificate: {}", err);
  return {};
}

}  // namespace

base::Error RunGetTLSCerts(const getTLSCertsConfig& config) { return getTLSCerts(config); }

base::Error RunCreateTLSCert(const createTLSCertConfig& config) { return createTLSCert(config); }

base::Error RunDeleteTLSCert(const deleteTLSCertConfig& config) { return deleteTLSCert(config); }

}  // namespace commands::resource
