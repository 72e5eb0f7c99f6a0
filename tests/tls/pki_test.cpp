// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/pki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <regex>
#include <set>

#include "support/files.h"
#include "support/process.h"

namespace {

using testsupport::RunShell;
using testsupport::TempDir;
using namespace std::chrono_literals;

std::string keyIdentifier(X509* cert, int nid) {
  std::string out;
  if (nid == NID_subject_key_identifier) {
    if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert)) {
      out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)), ASN1_STRING_length(id));
    }
  } else if (const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(cert)) {
    out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)), ASN1_STRING_length(id));
  }
  return out;
}

TEST(GeneratePrivateKeyTest, TypesSizesAndEncodings) {
  auto lower = tls::GeneratePrivateKeyOfType("ecdsa", 256);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().Message(), "unsupported private key type \"ecdsa\"");
  auto badBits = tls::GeneratePrivateKeyOfType(tls::ECDSA, 512);
  ASSERT_FALSE(badBits);
  EXPECT_EQ(badBits.error().Message(), "error generating EC private key: invalid key bits 512");
  auto rsaTooSmall = tls::GeneratePrivateKeyOfType(tls::RSA, 64);
  ASSERT_FALSE(rsaTooSmall);
  EXPECT_TRUE(rsaTooSmall.error().Message().starts_with("unable to generate private key: "));

  TempDir dir;
  struct Case {
    tls::KeyType type;
    int bits;
    const char* pemType;
    const char* openssl;  // what `openssl pkey -text` names
  } cases[] = {
      {tls::ECDSA, 224, "EC PRIVATE KEY", "NIST CURVE: P-224"},
      {tls::ECDSA, 256, "EC PRIVATE KEY", "NIST CURVE: P-256"},
      {tls::ECDSA, 384, "EC PRIVATE KEY", "NIST CURVE: P-384"},
      {tls::ECDSA, 521, "EC PRIVATE KEY", "NIST CURVE: P-521"},
      {tls::RSA, 1024, "RSA PRIVATE KEY", "Private-Key: (1024 bit, 2 primes)"},
  };
  for (const auto& c : cases) {
    auto key = tls::GeneratePrivateKeyOfType(c.type, c.bits);
    ASSERT_TRUE(key) << key.error().Message();
    std::string_view rest = key->pem;
    auto block = tls::DecodePEM(rest);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->type, c.pemType);
    EXPECT_FALSE(tls::DecodePEM(rest)) << "one block only";
    auto r = RunShell("openssl pkey -noout -text -in " + dir.Write("k.pem", key->pem));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.openssl), std::string::npos) << r.out;
  }
}

class IssueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
    ASSERT_TRUE(key);
    caKey = std::move(*key);
    auto ca = tls::GenerateCA(caKey.signer, 876000h);
    ASSERT_TRUE(ca) << ca.error().Message();
    caPEM = *ca;
  }
  std::string text(const std::string& pem) {
    auto r = RunShell("openssl x509 -noout -text -in " + dir.Write("t.pem", pem));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  TempDir dir;
  tls::PrivateKey caKey;
  std::string caPEM;
};

TEST_F(IssueTest, AuthorityFields) {
  std::string t = text(caPEM);
  EXPECT_NE(t.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(t.find("Issuer: O = Zandrel, CN = Velmora CA"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: O = Zandrel, CN = Velmora CA"), std::string::npos);
  EXPECT_NE(t.find("X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("X509v3 Basic Constraints: critical\n                CA:TRUE\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Extended Key Usage"), std::string::npos);
  EXPECT_EQ(t.find("Subject Alternative Name"), std::string::npos);
  EXPECT_NE(t.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos);

  auto ca = tls::ParseCert(caPEM);
  ASSERT_TRUE(ca);
  std::string ski = keyIdentifier(ca->get(), NID_subject_key_identifier);
  EXPECT_EQ(ski.size(), 32u);
  EXPECT_EQ(keyIdentifier(ca->get(), NID_authority_key_identifier), ski);
  auto want = tls::SubjectKeyID(caKey.signer.Key());
  ASSERT_TRUE(want);
  EXPECT_EQ(ski, *want);

  // 876000 hours from now: validity runs until about a century later.
  int days = 0, secs = 0;
  ASSERT_TRUE(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(ca->get()), X509_get0_notAfter(ca->get())));
  EXPECT_EQ(days, 36500);
  EXPECT_EQ(secs, 0);

  auto self = RunShell("openssl verify -CAfile " + dir.Write("ca.pem", caPEM) + " " + (dir / "ca.pem").string());
  EXPECT_EQ(self.status, 0) << self.out;
}

TEST_F(IssueTest, ServerCertificateVerifiesForItsNames) {
  auto server = tls::GenerateCert(caKey.signer, caPEM, 876000h, "server.alpha", {tls::ExtKeyUsage::ServerAuth});
  ASSERT_TRUE(server) << server.error().Message();
  std::string t = text(server->certPEM);
  EXPECT_NE(t.find("Issuer: O = Zandrel, CN = Velmora CA"), std::string::npos);
  EXPECT_NE(t.find("Subject: CN = server.alpha\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Digital Signature, Certificate Sign, CRL Sign"), std::string::npos);
  EXPECT_NE(t.find("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("X509v3 Basic Constraints: critical\n                CA:FALSE\n"), std::string::npos);
  EXPECT_NE(t.find("DNS:server.alpha, DNS:localhost, IP Address:127.0.0.1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("NIST CURVE: P-256"), std::string::npos);

  std::string ca = dir.Write("ca.pem", caPEM);
  std::string leaf = dir.Write("srv.pem", server->certPEM);
  for (std::string check : {"-verify_hostname server.alpha", "-verify_hostname localhost", "-verify_ip 127.0.0.1",
                            "-purpose sslserver"}) {
    auto r = RunShell("openssl verify -CAfile " + ca + " " + check + " " + leaf);
    EXPECT_EQ(r.status, 0) << check << ": " << r.out;
  }
  for (std::string check : {"-verify_hostname server.beta", "-purpose sslclient"}) {
    EXPECT_NE(RunShell("openssl verify -CAfile " + ca + " " + check + " " + leaf).status, 0) << check;
  }

  auto parsedCA = tls::ParseCert(caPEM);
  auto parsed = tls::ParseCert(server->certPEM);
  ASSERT_TRUE(parsedCA && parsed);
  EXPECT_EQ(keyIdentifier(parsed->get(), NID_authority_key_identifier),
            keyIdentifier(parsedCA->get(), NID_subject_key_identifier));
  EXPECT_EQ(keyIdentifier(parsed->get(), NID_subject_key_identifier).size(), 32u);

  auto key = RunShell("openssl pkey -noout -in " + dir.Write("srv.key", server->keyPEM));
  EXPECT_EQ(key.status, 0) << key.out;
  EXPECT_TRUE(server->keyPEM.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
}

TEST_F(IssueTest, RSAAuthoritySerialsAndMismatchedSigner) {
  auto rsa = tls::GeneratePrivateKeyOfType(tls::RSA, 1024);
  ASSERT_TRUE(rsa);
  auto rsaCA = tls::GenerateCA(rsa->signer, 24h);
  ASSERT_TRUE(rsaCA) << rsaCA.error().Message();
  std::set<std::string> serials;
  for (int i = 0; i < 2; ++i) {
    auto client = tls::GenerateCert(rsa->signer, *rsaCA, 24h, "client.alpha", {tls::ExtKeyUsage::ClientAuth});
    ASSERT_TRUE(client) << client.error().Message();
    std::string t = text(client->certPEM);
    EXPECT_NE(t.find("NIST CURVE: P-256"), std::string::npos) << "issued keys are P-256 whatever the authority";
    EXPECT_NE(t.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(t.find("TLS Web Client Authentication"), std::string::npos);
    auto r = RunShell("openssl verify -purpose sslclient -CAfile " + dir.Write("rsaca.pem", *rsaCA) + " " +
                 dir.Write("c.pem", client->certPEM));
    EXPECT_EQ(r.status, 0) << r.out;
    auto parsed = tls::ParseCert(client->certPEM);
    ASSERT_TRUE(parsed);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(parsed->get());
    serials.insert(std::string(reinterpret_cast<const char*>(serial->data), serial->length));
  }
  EXPECT_EQ(serials.size(), 2u);

  // Signing with a key other than the authority's would give a certificate nobody can verify.
  auto wrong = tls::GenerateCert(caKey.signer, *rsaCA, 24h, "x", {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "unable to create certificate: x509: provided PrivateKey doesn't match parent's PublicKey");

  auto badCA = tls::GenerateCert(caKey.signer, "junk", 24h, "x", {});
  ASSERT_FALSE(badCA);
  EXPECT_EQ(badCA.error().Message(), "unable to parse CA certificate: unable to decode certificate");
}

TEST(ParseCertTest, OnlyTheFirstBlockCounts) {
  auto key = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  ASSERT_TRUE(key);
  auto ca = tls::GenerateCA(key->signer, 1h);
  ASSERT_TRUE(ca);
  EXPECT_TRUE(tls::ParseCert("preamble\n" + *ca));
  struct Case {
    std::string pem;
    const char* want;
  } cases[] = {
      {"", "unable to decode certificate"},
      {key->pem + *ca, "invalid certificate"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "x509: malformed certificate"},
  };
  for (const auto& c : cases) {
    auto got = tls::ParseCert(c.pem);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(SubjectKeyIDTest, RejectsOtherKeyKinds) {
  tls::PKeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(ed);
  auto id = tls::SubjectKeyID(ed.get());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "invalid key type ed25519.PublicKey");
  auto ca = tls::GenerateCA(tls::Signer(std::move(ed)), 1h);
  ASSERT_FALSE(ca);
  EXPECT_EQ(ca.error().Message(), "unable to generate subject key ID: invalid key type ed25519.PublicKey");
}

}  // namespace
