#include "tls/material.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/terminal.h"
#include "tls/pki.h"

namespace tls {
namespace {

// The key as PKCS #8 PEM for the transport; it never leaves the process.
std::string keyPEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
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
  material.Key = keyPEM(pair->key.get());
  if (material.CertChain.empty() || material.Key.empty()) {
    return base::Fail(base::Error::New("tls: unable to encode the certificate and key"));
  }
  return material;
}

}  // namespace tls
