// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/system_roots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "support/files.h"
#include "tls/pki.h"

namespace {

using namespace std::chrono_literals;

std::string newAuthority() {
  auto key = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  if (!key) throw std::runtime_error(key.error().Message());
  auto ca = tls::GenerateCA(key->signer, 24h);
  if (!ca) throw std::runtime_error(ca.error().Message());
  return *ca;
}

// How many certificates the context trusts right away (hashed directories
// are only looked into while verifying).
size_t trusted(SSL_CTX* ctx) {
  return static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))));
}

// Each case runs in a process of its own (ctest), so the variables it sets
// stay its own.
TEST(SystemRoots, TheVariablesReplaceTheKnownLocations) {
  testsupport::TempDir dir;
  const std::string bundle = dir.Write("bundle.pem", newAuthority() + newAuthority());
  std::filesystem::create_directory(dir / "hashed");
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  ::setenv("SSL_CERT_DIR", (":" + (dir / "missing").string() + ":" + (dir / "hashed").string()).c_str(), 1);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  auto err = tls::LoadSystemRoots(ctx.get());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(trusted(ctx.get()), 2u);
}

TEST(SystemRoots, NothingFoundIsAnError) {
  testsupport::TempDir dir;
  ::setenv("SSL_CERT_FILE", (dir / "none.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", (dir / "none").c_str(), 1);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  auto err = tls::LoadSystemRoots(ctx.get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no certificate authorities found on this system");
}

}  // namespace
