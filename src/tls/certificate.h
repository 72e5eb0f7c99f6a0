// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// An operator's certificate and key for upload to the cluster, and the names
// a certificate is known by.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tls {

struct Domain {
  std::string Main;
  std::vector<std::string> SANs;

  // "main,san1,san2"; the SANs alone when Main is empty.
  std::string String() const;
  friend bool operator==(const Domain&, const Domain&) = default;
};

struct Certificate {
  std::string Cert;  // PEM
  std::string Key;   // PEM
  tls::Domain Domain;
  std::string Store;
  bool IsDefault = false;
};

// Each argument is a path to an existing file, or the PEM content itself. The
// two must form a valid certificate and key pair; only Cert and Key are filled.
base::Result<Certificate> LoadCertificate(const std::string& cert, const std::string& key);

}  // namespace tls
