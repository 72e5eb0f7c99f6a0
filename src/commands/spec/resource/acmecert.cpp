// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The ACME certificate resource: list the certificates obtained automatically.
#include "commands/spec/resource.h"

namespace commands::resource {

std::unique_ptr<cli::Command> ACMECertificate::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getACMECertsConfig>(
      name, "Get ACME certificates from the cluster", loaders,
      [](getACMECertsConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      Action::getACMECerts);
}

}  // namespace commands::resource
