// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/certificate.h"

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "tls/pki.h"

namespace tls {
namespace {

// Formats a domain's names as one comma-separated string, and loads a certificate with its key
// once the two are shown to form a pair. The loader reads the certificate, then the key, and
// returns at the first failure.
std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

}  // namespace

std::string Domain::String() const {
  if (Main.empty()) return joinComma(SANs);
  if (!SANs.empty()) return Main + "," + joinComma(SANs);
  return Main;
}

base::Result<Certificate> LoadCertificate(const std::string& cert, const std::string& key) {
  auto certBytes = base::FileOrContent(cert).Read();
  if (!certBytes) {
    return base::Fail(base::Errorf("unable to read certificate {}: {}", base::Quote(cert), certBytes.error()));
  }
  auto keyBytes = base::FileOrContent(key).Read();
  if (!keyBytes) {
    return base::Fail(
        base::Errorf("unable to read key {}: {}", base::Quote(key), keyBytes.error()));
  }
  // The parsed pair serves as a check and is dropped here; the result carries both texts exactly
  // as read, including any blocks the parser skipped.
  if (auto pair = tls::X509KeyPair(*certBytes, *keyBytes); !pair) {
    return base::Fail(base::Errorf("invalid TLS certificate: {}", pair.error()));
  }
  Certificate out;
  out.Cert = std::move(*certBytes);
  out.Key = std::move(*keyBytes);
  return out;
}

}  // namespace tls
