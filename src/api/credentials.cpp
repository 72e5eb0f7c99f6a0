// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/credentials.h"

#include "cluster/config.h"
#include "tls/material.h"

namespace api {

// Loads the certificate, key and CA through tls::LoadMaterial and moves the results into gRPC's
// TLS options, with that CA as the one root passed in; a load error is returned before any option
// is filled.
base::Result<grpc::SslCredentialsOptions> ClientTLSOptions(const cluster::TLSConfig& material) {
  auto loaded = tls::LoadMaterial(material.Cert, material.Key, {material.CA});
  if (!loaded) return base::Fail(loaded.error());
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = std::move(loaded->Roots);
  options.pem_private_key = std::move(loaded->Key);
  options.pem_cert_chain = std::move(loaded->CertChain);
  return options;
}

}  // namespace api
