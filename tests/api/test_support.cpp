// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tls/pki.h"

namespace apitest {

// Builds throwaway TLS material for the tests: one new ECDSA P-256 authority signs both a server
// and a client certificate, all valid for 24 hours, and any failing step throws. The server's part
// can then be written out as a bundle directory.
ClusterCerts MakeClusterCerts(const std::string& serverCluster) {
  using namespace std::chrono_literals;
  auto caKey = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  if (!caKey) throw std::runtime_error(caKey.error().Message());
  auto ca = tls::GenerateCA(caKey->signer, 24h);
  if (!ca) throw std::runtime_error(ca.error().Message());
  auto server = tls::GenerateCert(caKey->signer, *ca, 24h, "server." + serverCluster,
                                      {tls::ExtKeyUsage::ServerAuth});
  if (!server) throw std::runtime_error(server.error().Message());
  auto client = tls::GenerateCert(caKey->signer, *ca, 24h, "client." + serverCluster,
                                      {tls::ExtKeyUsage::ClientAuth});
  if (!client) throw std::runtime_error(client.error().Message());
  // The values follow the field order of ClusterCerts. All six are strings, so a swapped pair
  // would still compile.
  return {*ca, caKey->pem, server->certPEM, server->keyPEM, client->certPEM, client->keyPEM};
}

// The client pair and the authority's private key stay in memory. An existing directory is
// accepted.
void WriteBundleDir(const ClusterCerts& certs, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  WriteFile((dir / "ca.crt").string(), certs.caCert);
  WriteFile((dir / "srv.crt").string(), certs.serverCert);
  WriteFile((dir / "srv.key").string(), certs.serverKey);
}

}  // namespace apitest
