/*
 * Checks how TLS material is loaded, replaced and used for mutual authentication between a gRPC
 * client and server. Two authorities are created once for the suite and issue certificates with
 * the same names, so a refused connection between them comes from trust and not from naming. The
 * tests build configurators from this material, and call() turns their settings into a real
 * handshake on loopback, whose outcome is read from the status code. Error texts are compared in
 * full where they can be, also to show that private keys do not appear in them.
 */
#include "tls/configurator.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tls/certificate.h"
#include "tls/pki.h"
#include "support/shell.h"

namespace {

using namespace std::chrono_literals;

// The private key of the authority is not kept, so no further certificates can be issued from an
// Authority once newAuthority has returned.
struct Authority {
  std::string caPEM;
  tls::IssuedCert server;
  tls::IssuedCert client;
};

// The server certificate allows only server authentication and the client certificate only client
// authentication, so the two cannot stand in for each other in a handshake. All three certificates
// are valid for one hour, which is ample for a test run.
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

class ConfiguratorTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the keys are generated only once. The tests
  // share both authorities and must not change them.
  static void SetUpTestSuite() {
    alpha = new Authority(newAuthority("alpha"));
    // The cluster is named alpha here too: the names match those of the first authority, and only
    // the keys differ.
    other = new Authority(newAuthority("alpha"));
  }
  static void TearDownTestSuite() {
    delete alpha;
    delete other;
  }
  static Authority* alpha;
  static Authority* other;  // a second authority issuing the same names
};
Authority* ConfiguratorTest::alpha = nullptr;
Authority* ConfiguratorTest::other = nullptr;

TEST_F(ConfiguratorTest, FailedUpdateKeepsPreviousMaterial) {
  auto c = tls::NewConfigurator(alpha->client.certPEM, alpha->client.keyPEM, {alpha->caPEM});
  ASSERT_TRUE(c) << c.error().Message();
  // Kept to show that a refused update leaves the settings given to clients unchanged, not only
  // the stored material.
  std::string chain = (*c)->ClientConfig("server.alpha").options.pem_cert_chain;

  // Each row spoils one part of a valid update: the key, the list of authorities, or the kind of
  // PEM given. A refused authority is quoted in the message, but a private key inside it is
  // replaced by a placeholder.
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
  // The rows run on the same configurator, so the checks after each failure also make sure that
  // the next row starts from the first material.
  for (const auto& k : cases) {
    base::Error err = (*c)->Update(k.cert, k.key, k.cas);
    ASSERT_TRUE(err) << k.want;
    EXPECT_EQ(err.Message(), k.want);
    EXPECT_EQ((*c)->Material().Cert, alpha->client.certPEM);
    EXPECT_EQ((*c)->ClientConfig("server.alpha").options.pem_cert_chain, chain);
  }

  // A successful update replaces everything, and both authorities can be trusted at once.
  ASSERT_FALSE((*c)->Update(other->client.certPEM, other->client.keyPEM, {alpha->caPEM + other->caPEM}));
  // The authorities were passed as one string holding two PEM blocks, so a single entry of the
  // list may contain several certificates.
  EXPECT_EQ((*c)->Material().Cert, other->client.certPEM);
  EXPECT_NE((*c)->ClientConfig("server.alpha").options.pem_cert_chain, chain);
}

// Makes one call from a client with `client` settings to a server with
// `server` settings over 127.0.0.1. The server has no methods, so a call that
// passed the mutual-TLS handshake on both sides ends UNIMPLEMENTED.
grpc::StatusCode call(const tls::Configurator& server, const tls::ClientTLS& client) {
  grpc::CallbackGenericService service;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free port, which is stored in port once the server has
  // started. Tests can so run side by side.
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(server.ServerConfig()), &port);
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> srv = builder.BuildAndStart();
  // INTERNAL is a code no test here expects, so a server that did not start cannot be mistaken for
  // a refused handshake.
  if (!srv || port == 0) return grpc::StatusCode::INTERNAL;

  grpc::ChannelArguments args;
  // The client connects to an IP address, so the name to look for in the server certificate has to
  // be given separately.
  args.SetSslTargetNameOverride(client.serverName);
  grpc::GenericStub stub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), client.Credentials(), args));
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  // Limits how long a call can hang. One that runs out of time ends with DEADLINE_EXCEEDED, which
  // no test accepts.
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::ByteBuffer request, response;
  grpc::Status status;
  auto rpc = stub.PrepareUnaryCall(&ctx, "/API/GetNodes", request, &cq);
  rpc->StartCall();
  // response and status are filled in when the queue delivers this operation, so both must live
  // until Next has returned. It is the only operation queued, so it needs no tag.
  rpc->Finish(&response, &status, nullptr);
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  cq.Shutdown();
  // gRPC requires a queue to be shut down and drained before it is destroyed.
  while (cq.Next(&tag, &ok)) {
  }
  // With a deadline of now the server cancels what is left instead of waiting for it.
  srv->Shutdown(std::chrono::system_clock::now());
  return status.error_code();
}

TEST_F(ConfiguratorTest, MutualTLSOverGRPC) {
  auto server = tls::NewConfigurator(alpha->server.certPEM, alpha->server.keyPEM, {alpha->caPEM});
  auto client = tls::NewConfigurator(alpha->client.certPEM, alpha->client.keyPEM, {alpha->caPEM});
  auto stranger = tls::NewConfigurator(other->client.certPEM, other->client.keyPEM, {other->caPEM});
  ASSERT_TRUE(server && client && stranger);

  auto settings = (*client)->ClientConfig("server.alpha");
  EXPECT_EQ(settings.options.pem_root_certs, alpha->caPEM) << "only the cluster's authority is trusted";
  // UNIMPLEMENTED is the success case: the handshake passed and only the method is unknown.
  // UNAVAILABLE below means that no connection was made.
  EXPECT_EQ(call(**server, settings), grpc::StatusCode::UNIMPLEMENTED);
  // The server certificate is also valid for localhost, although newAuthority asked only for
  // server.alpha.
  EXPECT_EQ(call(**server, (*client)->ClientConfig("localhost")), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(call(**server, (*client)->ClientConfig("server.beta")), grpc::StatusCode::UNAVAILABLE)
      << "wrong server name";
  // A client of another authority trusts neither the server nor is trusted by it.
  EXPECT_EQ(call(**server, (*stranger)->ClientConfig("server.alpha")), grpc::StatusCode::UNAVAILABLE);
  // A client that trusts the server but presents a certificate of another authority.
  auto impostor = tls::NewConfigurator(other->client.certPEM, other->client.keyPEM, {alpha->caPEM});
  ASSERT_TRUE(impostor);
  // This client accepts the server, so the refusal can only come from the server checking the
  // client certificate. With the stranger above, either side could have refused.
  EXPECT_EQ(call(**server, (*impostor)->ClientConfig("server.alpha")), grpc::StatusCode::UNAVAILABLE);

  auto options = (*server)->ServerConfig();
  EXPECT_EQ(options.client_certificate_request, GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
}

TEST_F(ConfiguratorTest, LoadCertificateFromFilesOrContent) {
  testsupport::TempDir dir;
  auto fromText = tls::LoadCertificate(alpha->server.certPEM, alpha->server.keyPEM);
  ASSERT_TRUE(fromText) << fromText.error().Message();
  EXPECT_EQ(fromText->Cert, alpha->server.certPEM);
  EXPECT_EQ(fromText->Key, alpha->server.keyPEM);
  EXPECT_TRUE(fromText->Domain.Main.empty() && fromText->Store.empty() && !fromText->IsDefault);

  // Both arguments may be file paths or PEM text. The result holds the content of the files, not
  // their paths.
  auto fromFiles = tls::LoadCertificate(dir.Write("c.pem", alpha->server.certPEM), dir.Write("k.pem", alpha->server.keyPEM));
  ASSERT_TRUE(fromFiles);
  EXPECT_EQ(fromFiles->Key, alpha->server.keyPEM);

  // The certificate is read first, so the error is about the directory and the key argument "k"
  // does not matter.
  auto dirAsCert = tls::LoadCertificate(dir.Path(), "k");
  ASSERT_FALSE(dirAsCert);
  EXPECT_EQ(dirAsCert.error().Message(),
            "unable to read certificate \"" + dir.Path() + "\": read " + dir.Path() + ": is a directory");
  auto dirAsKey = tls::LoadCertificate(alpha->server.certPEM, dir.Path());
  ASSERT_FALSE(dirAsKey);
  EXPECT_TRUE(dirAsKey.error().Message().starts_with("unable to read key \"" + dir.Path() + "\": "));

  // An empty string is taken as content and not as a path, so the error comes from parsing and not
  // from reading a file.
  auto empty = tls::LoadCertificate("", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "invalid TLS certificate: tls: failed to find any PEM data in certificate input");
  auto mismatch = tls::LoadCertificate(alpha->server.certPEM, other->server.keyPEM);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(), "invalid TLS certificate: tls: private key does not match public key");
  // The key of the mismatched pair must not end up in the error text, which may be logged.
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
  // The main name comes first, followed by the others in their order. An empty main name leaves no
  // leading comma, and a domain without any names gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want);
}

}  // namespace
