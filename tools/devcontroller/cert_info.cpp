// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "devcontroller/cert_info.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace devcontroller {

namespace {

// Reads names, expiry and fingerprint from PEM certificates with OpenSSL, checks private keys
// against them, and converts base64. Both certificate functions parse through the same helper, so
// they look at the first certificate of a text and word its failure alike. OpenSSL objects are
// held by unique_ptrs whose shared deleter picks the matching free function by overload. Failures
// come back as false, with a message where the function has a parameter for one.
struct Free {
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reports the oldest queued error and drops the rest, so that a leftover cannot surface in the
// message of a later failure.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The BIO reads the caller's memory without copying it, which is enough because the certificate is
// fully parsed before returning. The result is null when error is set.
Owned<X509> readCert(std::string_view pem, std::string& error) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) error = "unable to read certificate: " + opensslError();
  return cert;
}

}  // namespace

std::string FormatTime(std::time_t t) {
  std::tm tm{};
  // Converting to UTC is what makes the fixed "+0000 UTC" suffix true: 0 gives "1970-01-01
  // 00:00:00 +0000 UTC".
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

bool ReadCertInfo(std::string_view pem, CertInfo& info, std::string& error) {
  Owned<X509> cert = readCert(pem, error);
  if (!cert) return false;

  info = {};
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The common name goes in first and so becomes the main domain. Starting after -1 searches from
  // the beginning; a negative result means there is none.
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index >= 0) {
    ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    info.domains.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)), ASN1_STRING_length(cn));
  }
  Owned<GENERAL_NAMES> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  // names is null when the certificate has no alternative names, and the loop is then skipped.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_DNS) continue;
    std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                    ASN1_STRING_length(name->d.dNSName));
    // Alternative names often repeat the common name. With common name a and alternatives a and b,
    // the result is a, b.
    if (std::find(info.domains.begin(), info.domains.end(), dns) == info.domains.end()) info.domains.push_back(dns);
  }
  // Success therefore guarantees at least one domain, on which AddTLSCertificate relies when it
  // takes the first one.
  if (info.domains.empty()) {
    error = "certificate names no domain";
    return false;
  }

  std::tm notAfter{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &notAfter) != 1) {
    error = "unreadable expiry";
    return false;
  }
  // timegm reads the fields as UTC; mktime would shift the expiry by the machine's time zone.
  info.notAfter = FormatTime(timegm(&notAfter));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert.get(), EVP_sha256(), digest, &length);
  // 32 digest bytes become 64 hex digits. The loop appends, so it depends on info having been
  // reset above.
  for (unsigned int i = 0; i < length; ++i) info.fingerprint += fmt::format("{:02x}", digest[i]);
  return true;
}

bool KeyMatches(std::string_view certPEM, std::string_view keyPEM, std::string& error) {
  Owned<X509> cert = readCert(certPEM, error);
  if (!cert) return false;
  Owned<BIO> bio(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    error = "unable to read private key: " + opensslError();
    return false;
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // The message is fixed, so the queued OpenSSL error is dropped before it can be mistaken for
    // the cause of a later failure.
    ERR_clear_error();
    error = "private key does not match public key";
    return false;
  }
  return true;
}

std::string Base64Encode(std::string_view data) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as data.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() > 1 && text[text.size() - 2] == '=') ? 2 : 1;
  // "TQ==" counts as 3 bytes, of which 2 are padding, leaving 1.
  out.resize(static_cast<size_t>(n) - padding);
  return true;
}

}  // namespace devcontroller
