// Holder of a node's mutual-TLS material (certificate, key, trusted
// authorities) from which the gRPC transport settings of either side of a
// connection are built. Safe for use from several threads.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "base/error.h"

namespace tls {

// The material last accepted by a Configurator.
struct Config {
  std::string Cert;                  // PEM
  std::string Key;                   // PEM
  std::vector<std::string> CACerts;  // PEM texts, each with one or more certificates
};

// Client-side settings: the trusted roots are the cluster's authorities only,
// never the system's. The caller dials with these credentials and sets
// `serverName` as GRPC_SSL_TARGET_NAME_OVERRIDE_ARG, so the peer's names are
// checked against it whatever address was dialled.
struct ClientTLS {
  grpc::SslCredentialsOptions options;
  std::string serverName;

  std::shared_ptr<grpc::ChannelCredentials> Credentials() const;
};

class Configurator {
 public:
  // Replaces the material all together, or not at all: a failed update leaves
  // the previous material in force.
  base::Error Update(const std::string& cert, const std::string& key, const std::vector<std::string>& caCerts);

  // Settings built from the material in force now.
  ClientTLS ClientConfig(const std::string& serverName) const;
  // Server settings requiring a client certificate issued by the trusted
  // authorities.
  grpc::SslServerCredentialsOptions ServerConfig() const;

  Config Material() const;

 private:
  mutable std::shared_mutex mutex_;
  Config config_;
  // The accepted material re-encoded for the transport: the certificate
  // chain, the key (PKCS #8) and the trusted authorities.
  std::string chainPEM_;
  std::string keyPEM_;
  std::string poolPEM_;
};

base::Result<std::shared_ptr<Configurator>> NewConfigurator(const std::string& cert, const std::string& key,
                                                            const std::vector<std::string>& caCerts);

}  // namespace tls
