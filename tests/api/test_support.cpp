#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tls/pki.h"

namespace apitest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velctl-api-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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
  return {*ca, caKey->pem, server->certPEM, server->keyPEM, client->certPEM, client->keyPEM};
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("unable to write " + path);
}

void WriteBundleDir(const ClusterCerts& certs, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  WriteFile((dir / "ca.crt").string(), certs.caCert);
  WriteFile((dir / "srv.crt").string(), certs.serverCert);
  WriteFile((dir / "srv.key").string(), certs.serverKey);
}

}  // namespace apitest
