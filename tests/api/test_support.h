// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared pieces of the control API tests: a temporary directory, a local
// controller process, and a cluster's certificates.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/devcontroller.h"
#include "support/files.h"

namespace apitest {

using testsupport::TempDir;
using testsupport::WriteFile;

// The velmora-devcontroller of this build, running until destroyed.
class DevController : public testsupport::DevController {
 public:
  explicit DevController(const std::vector<std::string>& args) : testsupport::DevController(DEVCONTROLLER_PATH, args) {}
};

// A cluster authority with a server and a client certificate.
struct ClusterCerts {
  std::string caCert, caKey, serverCert, serverKey, clientCert, clientKey;
};
// Certificates whose server certificate is issued for "server." + serverCluster.
ClusterCerts MakeClusterCerts(const std::string& serverCluster);
// Writes ca.crt, srv.crt and srv.key into `dir`, as a setup bundle holds them.
void WriteBundleDir(const ClusterCerts& certs, const std::filesystem::path& dir);

}  // namespace apitest
