// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "base/gotext.h"

namespace tls {

// Generates keys, issues CA and leaf certificates, and parses PEM certificates and key pairs with
// OpenSSL. GenerateCA and GenerateCert each fill a Template, which createCertificate turns into a
// signed certificate in PEM form. A leaf is issued only after the signing key has been matched to
// the CA certificate. Parsing leaves the framing to DecodePEM and the DER inside to OpenSSL. Many
// failures take their text from OpenSSL's per-thread error queue, which is cleared along the way
// so that one failure does not colour the next.
void PKeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void X509Deleter::operator()(X509* cert) const { X509_free(cert); }

namespace {

// This runs before any other start-up code can initialise OpenSSL, and so
// decides how it is set up:
// - The RPC library's worker threads can still be connecting (and so calling
//   into OpenSSL) when a command returns and the process exits. OpenSSL's own
//   exit handler would free its global state under them, so it is not
//   registered.
// - The system's OpenSSL configuration file is not read: it belongs to the
//   machine's OpenSSL, not to the one linked into velctl, and one that loads
//   a provider module would have this OpenSSL load a module built for
//   another. velctl behaves the same on every system.
[[gnu::constructor(101)]] void initOpenSSL() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

// The reason OpenSSL gives for the last failure, with its queue cleared.
base::Error opensslError(std::string_view what) {
  // The code must be read before the queue is cleared; the reason text lives outside the queue and
  // survives it. An empty queue, or a code without a text, gives "X509_new failed"; otherwise the
  // reason follows, as in "X509_new: ...".
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  if (reason == nullptr) return base::Error::New(fmt::format("{} failed", what));
  return base::Error::New(fmt::format("{}: {}", what, reason));
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// No cipher or passphrase is passed, so the PEM text holds the key unencrypted.
base::Result<std::string> privateKeyPEM(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The traditional form is PKCS #1 for RSA and SEC 1 for elliptic curves.
  if (!bio || !PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    return base::Fail(opensslError("PEM_write_bio_PrivateKey_traditional"));
  }
  return BioText(bio.get());
}

// The views point at string literals, whose terminating null matters: key generation hands
// `data()` to OpenSSL as a C string. An empty view means an unsupported size. The largest curve
// really has 521 bits, so 512 is refused.
std::string_view curveForBits(int bits) {
  switch (bits) {
    case 224: return "P-224";
    case 256: return "P-256";
    case 384: return "P-384";
    case 521: return "P-521";
    default: return {};
  }
}

struct BNDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BNPtr = std::unique_ptr<BIGNUM, BNDeleter>;

// Random and uniform in [0, 2^128).
base::Result<BNPtr> serialNumber() {
  // Sixteen bytes are 128 bits. BN_bin2bn reads them as an unsigned big-endian number, so the
  // serial is never negative.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return base::Fail(opensslError("RAND_bytes"));
  BNPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!bn) return base::Fail(opensslError("BN_bin2bn"));
  return bn;
}

// Texts made only of these characters are encoded as PrintableString, others
// as UTF8String, as the certificates issued so far have them.
bool isPrintable(std::string_view s) {
  // "Velmora CA" passes, while "node_1" fails on the underscore and "*.local" on the asterisk.
  // Bytes outside ASCII fail too, and an empty text passes.
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

base::Error addNameEntry(X509_NAME* name, int nid, std::string_view value) {
  int type = isPrintable(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  // Position -1 with set 0 appends the value as a name component of its own, so the encoded name
  // keeps the order of the calls: organization before common name for the CA.
  if (!X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size()), -1, 0)) {
    return opensslError("X509_NAME_add_entry_by_NID");
  }
  return {};
}

// The input of createCertificate. The raw pointers are borrowed: the names and the public key must
// stay alive until that call returns. The key identifiers are raw bytes, not hex text.
struct Template {
  BNPtr serial;
  X509_NAME* subject = nullptr;
  X509_NAME* issuer = nullptr;
  EVP_PKEY* publicKey = nullptr;
  std::chrono::seconds validity{};
  bool isCA = false;
  std::string subjectKeyId;
  std::string authorityKeyId;
  std::vector<ExtKeyUsage> extKeyUsage;
  std::vector<std::string> dnsNames;
  bool loopbackIP = false;
};

// Returns a new string that the caller owns, or null when allocating or copying fails. The bytes
// are copied, so the view need not outlive the call.
ASN1_OCTET_STRING* octets(std::string_view bytes) {
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  if (s != nullptr && !ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size()))) {
    ASN1_OCTET_STRING_free(s);
    return nullptr;
  }
  return s;
}

base::Error addExtensions(X509* x, const Template& t) {
  // The value is encoded into the certificate, not adopted, so the smart pointers below still free
  // their objects. X509V3_ADD_DEFAULT refuses an extension that is already present, so each kind
  // can be added once.
  auto add = [&](int nid, void* value, int critical) {
    return X509_add1_ext_i2d(x, nid, value, critical, X509V3_ADD_DEFAULT) == 1;
  };

  std::unique_ptr<ASN1_BIT_STRING, decltype(&ASN1_BIT_STRING_free)> usage(ASN1_BIT_STRING_new(), ASN1_BIT_STRING_free);
  bool ok = usage && ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) &&  // digitalSignature
            ASN1_BIT_STRING_set_bit(usage.get(), 5, 1) &&            // keyCertSign
            ASN1_BIT_STRING_set_bit(usage.get(), 6, 1) &&            // cRLSign
            add(NID_key_usage, usage.get(), 1);
  if (!ok) return opensslError("key usage");

  // With no usages the extension is left out altogether, as for the CA: its syntax requires at
  // least one entry, and a certificate without it is not restricted to particular purposes.
  if (!t.extKeyUsage.empty()) {
    std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> eku(EXTENDED_KEY_USAGE_new(),
                                                                               EXTENDED_KEY_USAGE_free);
    if (!eku) return opensslError("extended key usage");
    for (ExtKeyUsage u : t.extKeyUsage) {
      // Whatever is not ServerAuth becomes client authentication, so a new ExtKeyUsage value needs
      // its own case here. The objects come from OpenSSL's built-in table and need no freeing.
      int nid = u == ExtKeyUsage::ServerAuth ? NID_server_auth : NID_client_auth;
      if (!sk_ASN1_OBJECT_push(eku.get(), OBJ_nid2obj(nid))) return opensslError("extended key usage");
    }
    if (!add(NID_ext_key_usage, eku.get(), 0)) return opensslError("extended key usage");
  }

  std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> bc(BASIC_CONSTRAINTS_new(),
                                                                           BASIC_CONSTRAINTS_free);
  if (!bc) return opensslError("basic constraints");
  // 0xFF is how DER writes a true boolean. False is the field's default and is omitted, which
  // makes a leaf's extension an empty sequence. The path length stays unset, so a CA carries no
  // limit on the depth of chains below it.
  bc->ca = t.isCA ? 0xFF : 0;
  if (!add(NID_basic_constraints, bc.get(), 1)) return opensslError("basic constraints");

  std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> ski(octets(t.subjectKeyId),
                                                                            ASN1_OCTET_STRING_free);
  if (!ski || !add(NID_subject_key_identifier, ski.get(), 0)) return opensslError("subject key identifier");

  std::unique_ptr<AUTHORITY_KEYID, decltype(&AUTHORITY_KEYID_free)> aki(AUTHORITY_KEYID_new(), AUTHORITY_KEYID_free);
  // Once assigned, the identifier belongs to `aki` and is freed with it, also when adding the
  // extension fails. The issuer name and serial are left unset, so the authority is identified by
  // its key identifier alone.
  if (!aki || (aki->keyid = octets(t.authorityKeyId)) == nullptr || !add(NID_authority_key_identifier, aki.get(), 0)) {
    return opensslError("authority key identifier");
  }

  // A CA has neither DNS names nor the loopback address, so it ends here without a subjectAltName
  // extension.
  if (t.dnsNames.empty() && !t.loopbackIP) return {};
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(GENERAL_NAMES_new(), GENERAL_NAMES_free);
  if (!names) return opensslError("subject alternative names");
  for (const auto& dns : t.dnsNames) {
    // A DNS name is stored as an IA5String, which holds ASCII only. An internationalized name
    // passes in its "xn--" form, not in its native letters.
    for (unsigned char c : dns) {
      if (c >= 0x80) return base::Errorf("x509: {} cannot be encoded as an IA5String", base::Quote(dns));
    }
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (g == nullptr || s == nullptr || !ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()))) {
      // Either allocation may have failed alone, so both are released; the free functions accept
      // null.
      GENERAL_NAME_free(g);
      ASN1_IA5STRING_free(s);
      return opensslError("subject alternative names");
    }
    // Ownership moves in two steps: `s` to `g` here, then `g` to the list with the push. Freeing
    // either by hand after that would free it twice.
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(names.get(), g);
  }
  if (t.loopbackIP) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_OCTET_STRING* ip = octets(std::string_view("\x7f\x00\x00\x01", 4));
    if (g == nullptr || ip == nullptr) {
      GENERAL_NAME_free(g);
      ASN1_OCTET_STRING_free(ip);
      return opensslError("subject alternative names");
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
    sk_GENERAL_NAME_push(names.get(), g);
  }
  if (!add(NID_subject_alt_name, names.get(), 0)) return opensslError("subject alternative names");
  return {};
}

// The digest the signing key is used with by default: SHA-256, or the
// curve's matching size for P-384 and P-521.
const EVP_MD* signatureDigest(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
    int bits = EVP_PKEY_get_bits(key);
    if (bits == 384) return EVP_sha384();
    if (bits == 521) return EVP_sha512();
  }
  return EVP_sha256();
}

base::Result<std::string> createCertificate(const Template& t, const Signer& signer) {
  X509Ptr x(X509_new());
  if (!x) return base::Fail(opensslError("X509_new"));
  // Writes into the certificate's own serial field and returns that same pointer, so there is
  // nothing to free. Null means failure and is tested in `ok` below.
  ASN1_INTEGER* serialInt = BN_to_ASN1_INTEGER(t.serial.get(), X509_get_serialNumber(x.get()));
  std::time_t now = std::time(nullptr);
  // ASN1_TIME_adj takes days and seconds separately, so the validity is split: 90000 seconds
  // become 1 day and 3600 seconds. Both ends of the period are counted from the same `now`.
  long long seconds = t.validity.count();
  bool ok = serialInt != nullptr && X509_set_version(x.get(), X509_VERSION_3) &&
            X509_set_subject_name(x.get(), t.subject) && X509_set_issuer_name(x.get(), t.issuer) &&
            ASN1_TIME_set(X509_getm_notBefore(x.get()), now) != nullptr &&
            ASN1_TIME_adj(X509_getm_notAfter(x.get()), now, static_cast<int>(seconds / 86400),
                          static_cast<long>(seconds % 86400)) != nullptr &&
            X509_set_pubkey(x.get(), t.publicKey);
  if (!ok) return base::Fail(opensslError("x509"));
  if (auto err = addExtensions(x.get(), t)) return base::Fail(err);
  // Signing must come last, because the signature covers the fields and extensions set above and a
  // later change would invalidate it. X509_sign returns the signature's length, hence the test
  // against zero.
  if (X509_sign(x.get(), signer.Key(), signatureDigest(signer.Key())) <= 0) {
    return base::Fail(opensslError("X509_sign"));
  }
  return EncodeCertPEM(x.get());
}

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

}  // namespace

// For RSA `bits` is the modulus length; for ECDSA it picks one of four named curves, so 256 means
// P-256 and 255 is refused. The result holds the key twice, as a signer for further use and as PEM
// text for storing.
base::Result<PrivateKey> GeneratePrivateKeyOfType(KeyType keyType, int bits) {
  EVP_PKEY* key = nullptr;
  if (keyType == RSA) {
    // Beyond this size generation would run for hours; below 1 it is meaningless.
    if (bits < 1 || bits > 16384) {
      return base::Fail(base::Errorf("unable to generate private key: invalid RSA key size {}", bits));
    }
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  } else if (keyType == ECDSA) {
    std::string_view curve = curveForBits(bits);
    if (curve.empty()) return base::Fail(base::Errorf("error generating EC private key: invalid key bits {}", bits));
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.data());
  } else {
    return base::Fail(base::Errorf("unsupported private key type {}", base::Quote(keyType)));
  }
  if (key == nullptr) return base::Fail(base::Errorf("unable to generate private key: {}", opensslError("keygen")));
  // The signer owns the key from here on, so a failed encoding below still frees it. `key` stays
  // usable as a borrowed pointer while the signer lives.
  Signer signer{PKeyPtr(key)};
  auto pem = privateKeyPEM(key);
  if (!pem) return base::Fail(base::Errorf("unable to marshal private key: {}", pem.error()));
  return PrivateKey{std::move(signer), std::move(*pem)};
}

// The identifier is the SHA-256 of the DER-encoded public key with its algorithm, as 32 raw bytes.
// It depends on the key alone, so a CA certificate renewed with the same key keeps its identifier,
// and leaves issued earlier still point to it.
base::Result<std::string> SubjectKeyID(EVP_PKEY* publicKey) {
  int id = EVP_PKEY_get_base_id(publicKey);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) {
    std::string type = id == EVP_PKEY_ED25519 ? "ed25519.PublicKey"
                                              : fmt::format("*{}.PublicKey", base::ToLower(OBJ_nid2sn(id)));
    return base::Fail(base::Errorf("invalid key type {}", type));
  }
  // A null pointer tells i2d_PUBKEY to allocate the buffer itself. It has to be released with
  // OPENSSL_free, which is done before the digest's outcome is examined so that both outcomes free
  // it.
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(publicKey, &der);
  if (len <= 0) return base::Fail(opensslError("i2d_PUBKEY"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  bool ok = EVP_Digest(der, static_cast<size_t>(len), digest, nullptr, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return base::Fail(opensslError("sha256"));
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// The certificate is self-signed: one name object serves as subject and issuer, and the key's
// identifier as both subject and authority identifier.
base::Result<std::string> GenerateCA(const Signer& signer, std::chrono::seconds validity) {
  auto serial = serialNumber();
  if (!serial) return base::Fail(base::Errorf("unable to generate serial number: {}", serial.error()));
  auto ski = SubjectKeyID(signer.Key());
  if (!ski) return base::Fail(base::Errorf("unable to generate subject key ID: {}", ski.error()));

  NamePtr name(X509_NAME_new(), X509_NAME_free);
  // The first failure is kept in `err` and skips the remaining steps, so that they share a single
  // message prefix.
  base::Error err;
  if (!name) err = opensslError("X509_NAME_new");
  if (!err) err = addNameEntry(name.get(), NID_organizationName, "Zandrel");
  if (!err) err = addNameEntry(name.get(), NID_commonName, "Velmora CA");
  if (err) return base::Fail(base::Errorf("unable to create a certificate: {}", err));
  Template t;
  t.serial = std::move(*serial);
  t.subject = name.get();
  t.issuer = name.get();
  t.publicKey = signer.Key();
  t.validity = validity;
  t.isCA = true;
  t.subjectKeyId = *ski;
  t.authorityKeyId = *ski;
  auto pem = createCertificate(t, signer);
  if (!pem) return base::Fail(base::Errorf("unable to create a certificate: {}", pem.error()));
  return pem;
}

// The new key is P-256 whatever type the CA's key has. The caller gets it as PEM text only; the
// signer made along with it is destroyed on return.
base::Result<IssuedCert> GenerateCert(const Signer& caSigner, std::string_view caCertPEM,
                                      std::chrono::seconds validity, std::string_view commonName,
                                      const std::vector<ExtKeyUsage>& usages) {
  auto ca = ParseCert(caCertPEM);
  if (!ca) return base::Fail(base::Errorf("unable to parse CA certificate: {}", ca.error()));
  auto key = GeneratePrivateKeyOfType(ECDSA, 256);
  if (!key) return base::Fail(base::Errorf("unable to generate certificate: {}", key.error()));
  auto serial = serialNumber();
  if (!serial) return base::Fail(base::Errorf("unable to generate serial number: {}", serial.error()));
  auto ski = SubjectKeyID(key->signer.Key());
  if (!ski) return base::Fail(base::Errorf("unable to generate subject key ID: {}", ski.error()));

  auto fail = [](base::Error e) { return base::Fail(base::Errorf("unable to create certificate: {}", e)); };
  // A certificate signed by another key than the authority's would never verify.
  EVP_PKEY* caKey = X509_get0_pubkey(ca->get());
  // EVP_PKEY_eq returns 1 for equal keys, 0 for different ones and a negative number when they
  // cannot be compared. Testing it as a plain truth value would take an RSA key set against an EC
  // one for a match.
  if (caKey == nullptr || EVP_PKEY_eq(caKey, caSigner.Key()) != 1) {
    ERR_clear_error();
    return fail(base::Error::New("x509: provided PrivateKey doesn't match parent's PublicKey"));
  }
  std::string caKeyId;
  int crit = 0;
  // The identifier is copied from the CA certificate, not computed again, because a CA made by
  // another tool may derive it differently and the two must agree. X509_get_ext_d2i returns a new
  // object, so it is freed after copying.
  if (auto* id = static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(ca->get(), NID_subject_key_identifier, &crit, nullptr))) {
    caKeyId.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)), static_cast<size_t>(ASN1_STRING_length(id)));
    ASN1_OCTET_STRING_free(id);
  }

  NamePtr subject(X509_NAME_new(), X509_NAME_free);
  if (!subject) return fail(opensslError("X509_NAME_new"));
  if (auto err = addNameEntry(subject.get(), NID_commonName, commonName)) return fail(err);
  Template t;
  t.serial = std::move(*serial);
  t.subject = subject.get();
  // Verifiers find the issuer by comparing this name with the CA's subject, so it is taken from
  // the certificate itself. It is borrowed from `ca`, which lives until the function returns.
  t.issuer = X509_get_subject_name(ca->get());
  t.publicKey = key->signer.Key();
  t.validity = validity;
  t.subjectKeyId = *ski;
  t.authorityKeyId = caKeyId;
  t.extKeyUsage = usages;
  t.dnsNames = {std::string(commonName), "localhost"};
  t.loopbackIP = true;
  auto pem = createCertificate(t, caSigner);
  if (!pem) return fail(pem.error());
  return IssuedCert{std::move(*pem), std::move(key->pem)};
}

// Only the first well-formed block counts: a chain yields its first certificate, and a key placed
// ahead of the certificate is an error. X509KeyPair, in contrast, looks past blocks of other
// types.
base::Result<X509Ptr> ParseCert(std::string_view pem) {
  auto block = DecodePEM(pem);
  if (!block) return base::Fail(base::Error::New("unable to decode certificate"));
  if (block->type != "CERTIFICATE") return base::Fail(base::Error::New("invalid certificate"));
  const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
  if (!cert) {
    ERR_clear_error();
    return base::Fail(base::Error::New("x509: malformed certificate"));
  }
  // d2i_X509 moves `p` past what it parsed and accepts extra bytes after it, so a block with
  // anything left over has to be caught here.
  if (p != reinterpret_cast<const unsigned char*>(block->bytes.data()) + block->bytes.size()) {
    return base::Fail(base::Error::New("x509: trailing data"));
  }
  return cert;
}

// `data` points into the BIO's own buffer, so the text has to be copied while the BIO is alive.
// The size is passed explicitly because that buffer has no terminating null.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// A failed allocation or encoding gives an empty string, not an error.
std::string EncodeCertPEM(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return {};
  return BioText(bio.get());
}

// The first certificate must be the one the key belongs to; those after it keep their input order
// and are parsed, but not checked against it or against one another.
base::Result<KeyPair> X509KeyPair(std::string_view certPEM, std::string_view keyPEM) {
  KeyPair pair;
  std::vector<std::string> skipped;
  std::vector<std::string> ders;
  // DecodePEM moves `certPEM` past each block it returns, which ends the loop. Types of other
  // blocks are noted for the messages only, so one text holding both certificate and key can be
  // passed for both arguments.
  while (auto block = DecodePEM(certPEM)) {
    if (block->type == "CERTIFICATE") {
      ders.push_back(std::move(block->bytes));
    } else {
      skipped.push_back(std::move(block->type));
    }
  }
  if (ders.empty()) {
    if (skipped.empty()) return base::Fail(base::Error::New("tls: failed to find any PEM data in certificate input"));
    if (skipped.size() == 1 && skipped[0].ends_with("PRIVATE KEY")) {
      return base::Fail(base::Error::New(
          "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs may "
          "have been switched"));
    }
    return base::Fail(base::Errorf(
        "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM blocks of the "
        "following types: {}",
        base::FormatList(skipped)));
  }

  skipped.clear();
  std::optional<PEMBlock> keyBlock;
  for (;;) {
    keyBlock = DecodePEM(keyPEM);
    if (!keyBlock) {
      if (skipped.empty()) return base::Fail(base::Error::New("tls: failed to find any PEM data in key input"));
      if (skipped.size() == 1 && skipped[0] == "CERTIFICATE") {
        return base::Fail(base::Error::New("tls: found a certificate rather than a key in the PEM for the private key"));
      }
      return base::Fail(base::Errorf(
          "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after skipping PEM blocks "
          "of the following types: {}",
          base::FormatList(skipped)));
    }
    // The leading space makes the suffix a whole word: "RSA PRIVATE KEY" and "EC PRIVATE KEY"
    // match. The first match ends the search, so further keys are ignored.
    if (keyBlock->type == "PRIVATE KEY" || keyBlock->type.ends_with(" PRIVATE KEY")) break;
    skipped.push_back(std::move(keyBlock->type));
  }

  for (const auto& der : ders) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
      ERR_clear_error();
      return base::Fail(base::Error::New("x509: malformed certificate"));
    }
    pair.chain.push_back(std::move(cert));
  }

  const auto* keyStart = reinterpret_cast<const unsigned char*>(keyBlock->bytes.data());
  const auto* p = keyStart;
  // The key's form (PKCS #8, PKCS #1 or SEC 1) is detected from its bytes, not from the block's
  // type. If parsing fails the key stays null, and type 0 is rejected together with the
  // unsupported types.
  pair.key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyBlock->bytes.size())));
  int keyType = pair.key ? EVP_PKEY_get_base_id(pair.key.get()) : 0;
  if (keyType != EVP_PKEY_RSA && keyType != EVP_PKEY_EC && keyType != EVP_PKEY_ED25519) {
    ERR_clear_error();
    return base::Fail(base::Error::New("tls: failed to parse private key"));
  }
  // `p` now stands just after the parsed key, so bytes trailing it in the block are dropped.
  // LoadMaterial relies on these bytes being the very ones that were checked.
  pair.keyDER.assign(keyBlock->bytes, 0, static_cast<size_t>(p - keyStart));

  // The chain cannot be empty here, since an input without certificates has already returned.
  EVP_PKEY* pub = X509_get0_pubkey(pair.chain.front().get());
  int pubType = pub != nullptr ? EVP_PKEY_get_base_id(pub) : 0;
  if (pubType != EVP_PKEY_RSA && pubType != EVP_PKEY_EC && pubType != EVP_PKEY_ED25519) {
    ERR_clear_error();
    return base::Fail(base::Error::New("tls: unknown public key algorithm"));
  }
  // Types are compared before values so that an RSA key given with an EC certificate gets the more
  // exact message.
  if (pubType != keyType) return base::Fail(base::Error::New("tls: private key type does not match public key type"));
  if (EVP_PKEY_eq(pub, pair.key.get()) != 1) {
    ERR_clear_error();
    return base::Fail(base::Error::New("tls: private key does not match public key"));
  }
  return pair;
}

}  // namespace tls
