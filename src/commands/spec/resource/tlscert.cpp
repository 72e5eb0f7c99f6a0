// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The TLS certificate resource: list, upload and remove certificates.
#include "commands/spec/resource.h"

namespace commands::resource {

// Each method builds one command by pairing an option record type with presets and the Action
// value for the command to run. The command name comes from the caller, so the same method can
// serve a resource's main name and its short names. The methods share no state.
std::unique_ptr<cli::Command> TLSCert::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getTLSCertsConfig>(
      name, "Get TLS certificates from the cluster", loaders,
      [](getTLSCertsConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        // The listing is the one command here with an output format to preset; create and delete
        // preset just the cluster.
        c.Format = "text";
      },
      Action::getTLSCerts);
}

std::unique_ptr<cli::Command> TLSCert::Create(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<createTLSCertConfig>(
      name, "Create a TLS certificate on the cluster", loaders,
      [](createTLSCertConfig& c) { c.Connection.Cluster = kDefaultCluster; }, Action::createTLSCert);
}

std::unique_ptr<cli::Command> TLSCert::Delete(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<deleteTLSCertConfig>(
      name, "Delete a TLS certificate on the cluster", loaders,
      [](deleteTLSCertConfig& c) { c.Connection.Cluster = kDefaultCluster; }, Action::deleteTLSCert);
}

}  // namespace commands::resource
