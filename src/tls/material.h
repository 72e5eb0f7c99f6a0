// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A node's mutual-TLS material (certificate, key, trusted authorities),
// checked and re-encoded in the form a TLS transport takes it.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tls {

struct Material {
  std::string CertChain;  // PEM: the certificate, then any intermediates that came with it
  std::string Key;        // PEM, PKCS #8
  std::string Roots;      // PEM: every certificate of the trusted authorities, and only those
};

// Checks that the key belongs to the certificate and that every authority
// text holds at least one certificate. The errors are X509KeyPair's, "could
// not append ca certificate [...]" (the authority texts, any private key in
// them left out) and "no valid ca certificates found".
base::Result<Material> LoadMaterial(const std::string& cert, const std::string& key,
                                    const std::vector<std::string>& caCerts);

}  // namespace tls
