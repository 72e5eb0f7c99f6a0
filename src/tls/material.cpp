// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/material.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/terminal.h"
#include "tls/pki.h"

namespace tls {
namespace {

struct PKCS8Deleter {
  void operator()(PKCS8_PRIV_KEY_INFO* p8) const { PKCS8_PRIV_KEY_INFO_free(p8); }
};
using PKCS8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, PKCS8Deleter>;

// A PKCS #1 (RSA) or SEC 1 (named elliptic curve) key wrapped as PKCS #8, its
// bytes unchanged under the algorithm its type names; null for any other key.
PKCS8Ptr wrapTraditional(std::string_view der, EVP_PKEY* key) {
  int algorithm = 0;
  int parameterType = 0;
  void* parameter = nullptr;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      algorithm = NID_rsaEncryption;
      parameterType = V_ASN1_NULL;
      break;
    case EVP_PKEY_EC: {
      char curve[80];
      size_t length = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &length) != 1) {
        return nullptr;
      }
      const int curveNID = OBJ_txt2nid(curve);
      if (curveNID == NID_undef) return nullptr;
      algorithm = NID_X9_62_id_ecPublicKey;
      parameterType = V_ASN1_OBJECT;
      parameter = OBJ_nid2obj(curveNID);
      break;
    }
    default:
      return nullptr;
  }
  PKCS8Ptr p8(PKCS8_PRIV_KEY_INFO_new());
  auto* bytes = static_cast<unsigned char*>(OPENSSL_memdup(der.data(), der.size()));
  if (!p8 || bytes == nullptr ||
      PKCS8_pkey_set0(p8.get(), OBJ_nid2obj(algorithm), 0, parameterType, parameter, bytes,
                      static_cast<int>(der.size())) != 1) {
    OPENSSL_clear_free(bytes, der.size());
    return nullptr;
  }
  return p8;
}

// The key as PKCS #8 PEM for the transport; it never leaves the process. The
// bytes that were checked are wrapped as they are: encoding the parsed key
// anew goes through OpenSSL's encoder search, millions of instructions, a few
// per cent of a whole command over TLS. A key of any other form is encoded anew.
std::string keyPEM(const KeyPair& pair) {
  const auto* p = reinterpret_cast<const unsigned char*>(pair.keyDER.data());
  PKCS8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pair.keyDER.size())));
  if (!p8) p8 = wrapTraditional(pair.keyDER, pair.key.get());
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const bool written = bio && (p8 ? PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio.get(), p8.get())
                                  : PEM_write_bio_PrivateKey(bio.get(), pair.key.get(), nullptr, nullptr, 0,
                                                             nullptr, nullptr));
  if (!written) {
    ERR_clear_error();
    return {};
  }
  return BioText(bio.get());
}

// Every certificate block of a PEM text, re-encoded; blocks of other types,
// blocks with headers and unparsable certificates are left out.
size_t appendCerts(std::string_view text, std::string& pool) {
  size_t added = 0;
  while (auto block = DecodePEM(text)) {
    if (block->type != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
    if (!cert) {
      ERR_clear_error();
      continue;
    }
    pool += EncodeCertPEM(cert.get());
    ++added;
  }
  return added;
}

// An authority list as error text, with any private key block (a key pasted
// where an authority belongs) left out, so that no message carries a key.
std::string listWithoutKeys(const std::vector<std::string>& texts) {
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const auto& text : texts) shown.push_back(base::term::RedactPrivateKeys(text, "<private key omitted>"));
  return base::FormatList(shown);
}

}  // namespace

base::Result<Material> LoadMaterial(const std::string& cert, const std::string& key,
                                    const std::vector<std::string>& caCerts) {
  auto pair = X509KeyPair(cert, key);
  if (!pair) return base::Fail(pair.error());

  Material material;
  for (const auto& ca : caCerts) {
    if (appendCerts(ca, material.Roots) == 0) {
      return base::Fail(base::Error::New(fmt::format("could not append ca certificate {}", listWithoutKeys(caCerts))));
    }
  }
  if (material.Roots.empty()) return base::Fail(base::Error::New("no valid ca certificates found"));

  for (const auto& c : pair->chain) material.CertChain += EncodeCertPEM(c.get());
  material.Key = keyPEM(*pair);
  if (material.CertChain.empty() || material.Key.empty()) {
    return base::Fail(base::Error::New("tls: unable to encode the certificate and key"));
  }
  return material;
}

}  // namespace tls
