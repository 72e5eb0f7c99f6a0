// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/material.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file_or_content.h"
#include "tls/certificate.h"
#include "tls/pki.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

struct Authority {
  std::string caPEM;
  tls::IssuedCert server;
  tls::IssuedCert client;
};

Authority newAuthority(const std::string& cluster) {
  Authority a;
  auto key = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  EXPECT_TRUE(key);
  a.caPEM = tls::GenerateCA(key->signer, 1h).value();
  a.server = tls::GenerateCert(key->signer, a.caPEM, 1h, "server." + cluster, {tls::ExtKeyUsage::ServerAuth})
                 .value();
  a.client = tls::GenerateCert(key->signer, a.caPEM, 1h, "client." + cluster, {tls::ExtKeyUsage::ClientAuth})
                 .value();
  return a;
}

class MaterialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    alpha = new Authority(newAuthority("alpha"));
    other = new Authority(newAuthority("alpha"));
  }
  static void TearDownTestSuite() {
    delete alpha;
    delete other;
  }
  static Authority* alpha;
  static Authority* other;  // a second authority issuing the same names
};
Authority* MaterialTest::alpha = nullptr;
Authority* MaterialTest::other = nullptr;

TEST_F(MaterialTest, RejectsMaterialThatDoesNotHoldTogether) {
  struct Case {
    std::string cert, key;
    std::vector<std::string> cas;
    std::string want;
  } cases[] = {
      {alpha->client.certPEM, other->client.keyPEM, {alpha->caPEM}, "tls: private key does not match public key"},
      {alpha->client.certPEM, alpha->client.keyPEM, {}, "no valid ca certificates found"},
      {alpha->client.certPEM, alpha->client.keyPEM, {alpha->caPEM, "junk"},
       "could not append ca certificate [" + alpha->caPEM + " junk]"},
      {alpha->client.certPEM, alpha->client.keyPEM, {"ca:\n" + alpha->client.keyPEM + "end"},
       "could not append ca certificate [ca:\n<private key omitted>\nend]"},
      {"", "", {alpha->caPEM}, "tls: failed to find any PEM data in certificate input"},
      {alpha->client.keyPEM, alpha->client.certPEM, {alpha->caPEM},
       "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs may have "
       "been switched"},
      {alpha->client.certPEM, alpha->client.certPEM, {alpha->caPEM},
       "tls: found a certificate rather than a key in the PEM for the private key"},
  };
  for (const auto& k : cases) {
    auto material = tls::LoadMaterial(k.cert, k.key, k.cas);
    ASSERT_FALSE(material) << k.want;
    EXPECT_EQ(material.error().Message(), k.want);
  }
}

TEST_F(MaterialTest, ReencodesForTheTransport) {
  auto material = tls::LoadMaterial(alpha->client.certPEM, alpha->client.keyPEM, {alpha->caPEM});
  ASSERT_TRUE(material) << material.error().Message();
  EXPECT_EQ(material->CertChain, alpha->client.certPEM);
  EXPECT_EQ(material->Roots, alpha->caPEM) << "only the cluster's authority is trusted";
  EXPECT_TRUE(material->Key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS #8";

  // Both authorities can be trusted at once, from one text or from two.
  auto both = tls::LoadMaterial(other->client.certPEM, other->client.keyPEM, {alpha->caPEM + other->caPEM});
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_EQ(both->Roots, alpha->caPEM + other->caPEM);
  auto two = tls::LoadMaterial(other->client.certPEM, other->client.keyPEM, {alpha->caPEM, other->caPEM});
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->Roots, both->Roots);
  EXPECT_EQ(two->CertChain, other->client.certPEM);
}

// Every form a key may come in reaches the transport as PKCS #8 PEM holding
// the same key, as the openssl tool reads it.
TEST(MaterialKeyForms, EachFormReachesTheTransportAsPKCS8OfTheSameKey) {
  struct Case {
    const char* name;
    const char* newKey;   // openssl req -newkey argument
    const char* convert;  // the key's form: an openssl command from stdin to stdout
    const char* label;    // the PEM label of that form
  } cases[] = {
      {"EC P-256, SEC 1", "ec -pkeyopt ec_paramgen_curve:P-256", "openssl ec", "EC PRIVATE KEY"},
      {"EC P-384, SEC 1", "ec -pkeyopt ec_paramgen_curve:P-384", "openssl ec", "EC PRIVATE KEY"},
      {"EC P-384, PKCS #8", "ec -pkeyopt ec_paramgen_curve:P-384", "openssl pkey", "PRIVATE KEY"},
      {"RSA, PKCS #1", "rsa:2048", "openssl rsa -traditional", "RSA PRIVATE KEY"},
      {"RSA, PKCS #8", "rsa:2048", "openssl pkey", "PRIVATE KEY"},
      {"Ed25519, PKCS #8", "ed25519", "openssl pkey", "PRIVATE KEY"},
  };
  testsupport::TempDir dir;
  const std::string d = dir.Path().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = testsupport::RunShell(fmt::format(
        "cd {} && openssl req -x509 -newkey {} -nodes -keyout new.pem -out cert.pem -subj /CN=x -days 1 "
        "2>/dev/null && {} <new.pem >key.pem 2>/dev/null && openssl pkey -in key.pem -pubout",
        d, c.newKey, c.convert));
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string key = base::ReadFile(d + "/key.pem").value();
    const std::string cert = base::ReadFile(d + "/cert.pem").value();
    ASSERT_TRUE(key.starts_with(fmt::format("-----BEGIN {}-----\n", c.label))) << key.substr(0, 40);

    auto material = tls::LoadMaterial(cert, key, {cert});
    ASSERT_TRUE(material) << material.error().Message();
    EXPECT_TRUE(material->Key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS #8";
    dir.Write("transport.pem", material->Key);
    auto read = testsupport::RunShell(fmt::format("openssl pkey -in {}/transport.pem -pubout", d));
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, made.out) << "the transport's key is another key";
    // The algorithm it is filed under is the one openssl's own PKCS #8 names.
    auto algorithm = [&](const std::string& file) {
      return testsupport::RunShell(fmt::format("openssl asn1parse -in {}/{} | grep -o 'OBJECT .*'", d, file)).out;
    };
    ASSERT_EQ(testsupport::RunShell(fmt::format("openssl pkey -in {0}/key.pem -out {0}/own.pem", d)).status, 0);
    EXPECT_EQ(algorithm("transport.pem"), algorithm("own.pem"));
  }
}

TEST_F(MaterialTest, LoadCertificateFromFilesOrContent) {
  testsupport::TempDir dir;
  auto fromText = tls::LoadCertificate(alpha->server.certPEM, alpha->server.keyPEM);
  ASSERT_TRUE(fromText) << fromText.error().Message();
  EXPECT_EQ(fromText->Cert, alpha->server.certPEM);
  EXPECT_EQ(fromText->Key, alpha->server.keyPEM);
  EXPECT_TRUE(fromText->Domain.Main.empty() && fromText->Store.empty() && !fromText->IsDefault);

  auto fromFiles = tls::LoadCertificate(dir.Write("c.pem", alpha->server.certPEM), dir.Write("k.pem", alpha->server.keyPEM));
  ASSERT_TRUE(fromFiles);
  EXPECT_EQ(fromFiles->Key, alpha->server.keyPEM);

  auto dirAsCert = tls::LoadCertificate(dir.Path().string(), "k");
  ASSERT_FALSE(dirAsCert);
  EXPECT_EQ(dirAsCert.error().Message(),
            "unable to read certificate \"" + dir.Path().string() + "\": read " + dir.Path().string() + ": is a directory");
  auto dirAsKey = tls::LoadCertificate(alpha->server.certPEM, dir.Path().string());
  ASSERT_FALSE(dirAsKey);
  EXPECT_TRUE(dirAsKey.error().Message().starts_with("unable to read key \"" + dir.Path().string() + "\": "));

  auto empty = tls::LoadCertificate("", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "invalid TLS certificate: tls: failed to find any PEM data in certificate input");
  auto mismatch = tls::LoadCertificate(alpha->server.certPEM, other->server.keyPEM);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(), "invalid TLS certificate: tls: private key does not match public key");
  EXPECT_EQ(mismatch.error().Message().find("PRIVATE KEY-----"), std::string::npos);
}

TEST(DomainTest, TextForm) {
  struct Case {
    tls::Domain d;
    const char* want;
  } cases[] = {
      {{"a.com", {}}, "a.com"},
      {{"a.com", {"b.com", "c.com"}}, "a.com,b.com,c.com"},
      {{"", {"b.com", "c.com"}}, "b.com,c.com"},
      {{"", {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want);
}

}  // namespace
