// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The certificate toolkit behind a cluster's private authority: key
// generation, the self-signed authority, the certificates it issues, and PEM
// parsing. The cryptography is OpenSSL's; this module fixes what the
// certificates contain.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/error.h"

namespace tls {

// "RSA" or "ECDSA", compared exactly.
using KeyType = std::string_view;
inline constexpr KeyType RSA = "RSA";
inline constexpr KeyType ECDSA = "ECDSA";

struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
struct X509Deleter {
  void operator()(X509* cert) const;
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A private key usable for signing certificates.
class Signer {
 public:
  Signer() = default;
  explicit Signer(PKeyPtr key) : key_(std::move(key)) {}
  EVP_PKEY* Key() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  PKeyPtr key_;
};

struct PrivateKey {
  Signer signer;
  std::string pem;  // "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC 1)
};

// An RSA key of `bits` bits, or an elliptic-curve key on P-224, P-256, P-384
// or P-521 selected by `bits`.
base::Result<PrivateKey> GeneratePrivateKeyOfType(KeyType keyType, int bits);

enum class ExtKeyUsage { ServerAuth, ClientAuth };

// The self-signed authority certificate, PEM, valid from now for `validity`.
base::Result<std::string> GenerateCA(const Signer& signer, std::chrono::seconds validity);

struct IssuedCert {
  std::string certPEM;
  std::string keyPEM;  // a fresh P-256 key, "EC PRIVATE KEY"
};

// A certificate for `commonName` (also its DNS name, with localhost and the
// address 127.0.0.1) issued by the authority.
base::Result<IssuedCert> GenerateCert(const Signer& caSigner, std::string_view caCertPEM,
                                      std::chrono::seconds validity, std::string_view commonName,
                                      const std::vector<ExtKeyUsage>& usages);

// Parses the first PEM block, which must be a "CERTIFICATE".
base::Result<X509Ptr> ParseCert(std::string_view pem);

// The full SHA-256 digest of the DER SubjectPublicKeyInfo of an RSA or ECDSA key.
base::Result<std::string> SubjectKeyID(EVP_PKEY* publicKey);

// One PEM block, decoded.
struct PEMBlock {
  std::string type;
  std::string bytes;
};
// Finds and decodes the next well-formed PEM block of `rest`, advancing
// `rest` past it; text before a block is skipped. Empty when there is none.
std::optional<PEMBlock> DecodePEM(std::string_view& rest);

// A certificate chain and its private key, checked to belong together.
struct KeyPair {
  std::vector<X509Ptr> chain;
  PKeyPtr key;
  std::string keyDER;  // the key's bytes as parsed: PKCS #8, PKCS #1 (RSA) or SEC 1 (elliptic curve)
};
// Builds the pair from PEM texts; the messages name the failed check, never
// the key's content.
base::Result<KeyPair> X509KeyPair(std::string_view certPEM, std::string_view keyPEM);

// PEM text of a certificate.
std::string EncodeCertPEM(X509* cert);

// What a memory BIO holds, as text.
std::string BioText(BIO* bio);

}  // namespace tls
