// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio.hpp>

#include "base/file_or_content.h"
#include "fake_apiserver.h"
#include "base/base64.h"
#include "kube/pods.h"
#include "test_util.h"
#include "support/process.h"
#include "support/requirements.h"

namespace kubetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The port the tests ask for inside the pod. No fake binds this number on purpose: they listen on
// ports the system picks, and forwardTo maps 55055 to the real one, so it shows up in stream
// headers and error texts but need not be free on the machine.
constexpr uint16_t kApiPort = 55055;

// With its defaults the pod matches what opts() asks for: cluster "prod" becomes the release
// label, the phase is Running and the namespace is velmora. A test changes one argument to make a
// pod that exactly one filter rejects.
FakePod controller(const std::string& name, const std::string& release = "prod", const std::string& phase = "Running",
                   const std::string& ns = "velmora") {
  return {name, ns, phase, {{"app", "velmora"}, {"release", release}, {"component", "controllers"}}};
}

class ConnectorTest : public ::testing::Test {
 protected:
  // The fake demands the bearer token "tok" and sends streams for kApiPort to the echo server, so
  // a round trip through the forward gives back the bytes that were sent.
  ConnectorTest() : server_(FakeOptions{.token = "tok", .forwardTo = {{kApiPort, echo_.Port()}}}) {}

  // The token is part of the file name, so a config with a wrong token does not overwrite the good
  // one. Failures depends on this: it writes the configs of its whole case table before the first
  // Start reads one.
  std::string kubeConfig(const std::string& token = "tok") {
    return dir_.Write("kube/config-" + token, KubeConfigText("    server: " + server_.URL() + "\n", "    token: " + token + "\n"));
  }
  // A local port of 0 leaves the choice to the system, and tests then use the port that Start
  // returns. Calling this again rewrites the same config file with the same text.
  kube::KubernetesOpts opts(uint16_t localPort = 0) {
    return {.Cluster = "prod", .KubeConfig = kubeConfig(), .Namespace = "velmora", .ForwardedPort = localPort,
            .TargetPort = kApiPort};
  }

  // Declaration order matters here: the constructor passes echo_.Port() to server_, so echo_ must
  // be built first. Destruction runs the other way, which stops the API server before the port it
  // forwards to.
  TempDir dir_;
  EchoServer echo_;
  FakeApiServer server_;
};

// Three of the five pods each fail one filter: "pending" the phase, "other-release" the release
// label and "elsewhere" the namespace. "first" and "second" both match, and the one listed first
// must win.
TEST_F(ConnectorTest, ForwardsToTheFirstRunningControllerOfTheCluster) {
  server_.AddPod(controller("pending", "prod", "Pending"));
  server_.AddPod(controller("other-release", "staging"));
  server_.AddPod(controller("first"));
  server_.AddPod(controller("second"));
  server_.AddPod(controller("elsewhere", "prod", "Running", "default"));

  kube::PortForwardConnector forward;
  auto port = forward.Start(opts());
  ASSERT_TRUE(port.has_value()) << port.error().Message();

  // This round trip finishes before the concurrent ones start, which is what fixes the first two
  // stream headers checked below.
  EXPECT_EQ(RoundTrip(*port, "hello"), "hello");
  // Large payloads and concurrent connections, each with its own streams.
  std::string big(3 << 20, '\0');
  // Plain i * 7 would repeat every 256 bytes and hide a lost or swapped block. Adding i / 4096
  // shifts the pattern by one every 4 KiB: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1
  // modulo 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  std::vector<std::thread> clients;
  std::vector<std::optional<std::string>> answers(4);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The digit at the end makes each payload unique, so bytes that cross between connections are
    // noticed. Each thread writes its own preallocated slot, so no lock is needed, and i is
    // captured by value because the loop goes on changing it.
    clients.emplace_back([&, i] { answers[i] = RoundTrip(*port, big + std::to_string(i)); });
  }
  // Joining comes before the checks because a failed ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the process.
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB; the size
    // received is printed instead.
    EXPECT_TRUE(*answers[i] == big + std::to_string(i)) << "connection " << i << " got " << answers[i]->size() << " bytes";
  }

  // One listing serves all five local connections. In the query %3D is "=" and %2C is ",", so the
  // label selector reads app=velmora,release=prod,component=controllers.
  EXPECT_THAT(server_.ListTargets(),
              ElementsAre("/api/v1/namespaces/velmora/pods?fieldSelector=status.phase%3DRunning"
                          "&labelSelector=app%3Dvelmora%2Crelease%3Dprod%2Ccomponent%3Dcontrollers"));
  EXPECT_THAT(server_.ForwardedPods(), ElementsAre("velmora/first"));
  auto streams = server_.StreamHeaders();
  // Five connections, one small and four large, open an error stream and a data stream each, which
  // makes ten. An entry reads type, port, request id. The last eight may arrive in varying order,
  // so just their number is checked.
  ASSERT_EQ(streams.size(), 10u);
  EXPECT_EQ(streams[0], "error 55055 0");
  EXPECT_EQ(streams[1], "data 55055 0");
  for (const auto& auth : server_.Authorizations()) EXPECT_EQ(auth, "Bearer tok");

  // Close returns a value that tests true on an error, hence ASSERT_FALSE for success. The port
  // must refuse connections as soon as Close returns, so there is no polling here.
  ASSERT_FALSE(forward.Close());
  EXPECT_TRUE(Refused(*port));
  EXPECT_FALSE(forward.Close());  // a second close does nothing
}

TEST_F(ConnectorTest, FixedLocalPortAndAPortAlreadyTaken) {
  server_.AddPod(controller("first"));
  // Find a free port, then hold it.
  boost::asio::io_context io;
  // Binding port 0 makes the system pick a free port, and the open acceptor keeps it occupied
  // while the first connector tries to listen there.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const uint16_t taken = holder.local_endpoint().port();

  kube::PortForwardConnector busy;
  auto port = busy.Start(opts(taken));
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().Message(), "unable to forward service port: unable to listen on 127.0.0.1:" +
                                        std::to_string(taken) + ": Address already in use");

  // The same number is asked for again once the holder lets go, so the second Start shows that the
  // earlier failure came from the port being taken and not from the options.
  holder.close();
  kube::PortForwardConnector forward;
  port = forward.Start(opts(taken));
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  // A nonzero ForwardedPort must be used as given, and Start must report that same number.
  EXPECT_EQ(*port, taken);
  EXPECT_EQ(RoundTrip(taken, "fixed"), "fixed");
}

TEST_F(ConnectorTest, UnreachablePodPortClosesOnlyThatConnection) {
  server_.AddPod(controller("first"));
  kube::PortForwardConnector forward;
  auto o = opts();
  // Port 9 is not a key of forwardTo, so the fake puts a message on the error stream and finishes
  // both streams without connecting anywhere.
  o.TargetPort = 9;  // nothing listens there in the fake pod
  auto port = forward.Start(o);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  // The local connection is accepted and then closed without a byte, which RoundTrip gives as an
  // empty string and not as no answer. The second pass shows that the listener and the session
  // outlived the first failure.
  for (int i = 0; i < 2; ++i) {
    auto answer = RoundTrip(*port, "lost");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "");
  }
}

TEST_F(ConnectorTest, LostApiServerStopsTheListener) {
  server_.AddPod(controller("first"));
  uint16_t localPort = 0;
  // The connector is declared outside the block below so that it outlives the API server it is
  // connected to; the port number is copied out for the same reason.
  kube::PortForwardConnector forward;
  {
    EchoServer echo;
    FakeApiServer server(FakeOptions{.forwardTo = {{kApiPort, echo.Port()}}});
    server.AddPod(controller("first"));
    auto o = opts();
    // The user entry is empty, which works because this server is built without a token and so
    // does not check the Authorization header.
    o.KubeConfig = dir_.Write("lost/config", KubeConfigText("    server: " + server.URL() + "\n", "    {}\n"));
    auto port = forward.Start(o);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    localPort = *port;
    EXPECT_EQ(RoundTrip(localPort, "up"), "up");
  }
  bool refused = false;
  // The loss is noticed in the background, some time after the server is gone, so the test polls:
  // up to 100 tries with 20 ms between them, about two seconds, ending at the first refusal.
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = Refused(localPort);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
}

// The resident size of this process, in KiB.
long residentKiB() {
  // The first two numbers in statm are the total and the resident size, both in pages. With pages
  // of 4096 bytes, 25600 resident pages give 25600 * 4 = 102400 KiB. If the file cannot be read
  // the result is 0.
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A local client that stops reading while the pod's port sends: the forward
// holds a bounded amount and the API server waits, then every byte arrives
// in order once the client reads again.
TEST_F(ConnectorTest, ASlowLocalReaderHoldsTheServerBack) {
  // 128 MiB is four times the growth allowed below, so a forward that took in the whole transfer
  // without waiting for its reader would go well past the bound.
  constexpr size_t kSize = 128 << 20;
  SourceServer source(kSize);
  FakeApiServer server(FakeOptions{.forwardTo = {{kApiPort, source.Port()}}});
  server.AddPod(controller("first"));
  auto o = opts();
  o.KubeConfig = dir_.Write("source/config", KubeConfigText("    server: " + server.URL() + "\n", "    {}\n"));
  kube::PortForwardConnector forward;
  auto port = forward.Start(o);
  ASSERT_TRUE(port.has_value()) << port.error().Message();

  // The context is never run: the client uses blocking calls only, so nothing reads from the
  // socket until the read further down.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.connect({boost::asio::ip::address_v4::loopback(), *port});
  // The baseline is taken after connecting. The connector, the fake API server and the source run
  // in this one process, so the growth counts the buffers of all three.
  const long before = residentKiB();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long grown = residentKiB() - before;
  // The figure is printed even where the bound is not checked. Shifting bytes by 20 and KiB by 10
  // both give MiB.
  std::printf("[ measured ] %zu MiB sent to a client that does not read: resident size grew %ld MiB\n", kSize >> 20,
              grown >> 10);
  if (testsupport::MemoryBoundsHold()) {
    // Both sides are in KiB: 32 << 10 is 32768 KiB, or 32 MiB.
    EXPECT_LT(grown, 32 << 10);
  }

  std::string got;
  boost::system::error_code ec;
  // The read goes on until the connection ends, so eof is the good outcome here: the source
  // half-closes after its last byte. A different error would mean that the transfer was cut off.
  boost::asio::read(client, boost::asio::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
  ASSERT_EQ(got.size(), kSize);
  // A byte's expected value follows from its offset alone, so no second copy of 128 MiB is needed.
  // The loop stops at the first mismatch, and reaching got.size() means that there was none.
  size_t wrong = 0;
  while (wrong < got.size() && got[wrong] == SourceServer::SourceByte(wrong)) ++wrong;
  EXPECT_EQ(wrong, got.size()) << "the first byte that differs";
}

TEST_F(ConnectorTest, Failures) {
  // The server does hold a pod, but with the release "staging", so "no pod" tests an empty result
  // of the selector and not an empty server.
  server_.AddPod(controller("other", "staging"));
  struct Case {
    const char* name;
    kube::KubernetesOpts opts;
    // Compared as a prefix, because some messages end in text that comes from the system or the
    // TLS library.
    std::string want;
  } cases[] = {
      {"no pod", opts(), "unable to forward service port: no controller pod found"},
      {"bad token", [&] { auto o = opts(); o.KubeConfig = kubeConfig("wrong"); return o; }(),
       "unable to forward service port: Unauthorized"},
      {"missing kube config", [&] { auto o = opts(); o.KubeConfig = (dir_.Path() / "none").string(); return o; }(),
       "unable to build kubernetes configuration from config path: " +
           base::ReadFile((dir_.Path() / "none").string()).error().Message()},
      {"bad client key",
       [&] {
         // "x" and "y" are valid base64 content but not PEM, so building the client fails before a
         // connection is tried, and nothing has to listen on the address given.
         auto o = opts();
         o.KubeConfig = dir_.Write("badkey/config",
                                   KubeConfigText("    server: https://127.0.0.1:1\n    insecure-skip-tls-verify: true\n",
                                                  "    client-certificate-data: " + base::Base64Encode("x") +
                                                      "\n    client-key-data: " + base::Base64Encode("y") + "\n"));
         return o;
       }(),
       "unable to build kubernetes client: unable to load the client certificate: "},
      {"api server down",
       [&] {
         // Nothing is expected to listen on port 1 of the loopback address. The message quotes the
         // request URL up to "?", and the rest, with the query and the system's reason, is left
         // uncompared.
         auto o = opts();
         o.KubeConfig = dir_.Write("down/config", KubeConfigText("    server: http://127.0.0.1:1\n", "    {}\n"));
         return o;
       }(),
       "unable to forward service port: Get \"http://127.0.0.1:1/api/v1/namespaces/velmora/pods?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kube::PortForwardConnector forward;
    auto port = forward.Start(c.opts);
    ASSERT_FALSE(port.has_value());
    EXPECT_THAT(port.error().Message(), StartsWith(c.want));
  }

  // From here on a matching pod exists, so the failures below cannot be the "no controller pod
  // found" of the table.
  server_.AddPod(controller("first"));
  kube::PortForwardConnector forward;
  auto o = opts();
  // A local port of 0 is fine by itself, as other tests show; it is the target port of 0 that
  // makes the pair "0:0" invalid.
  o.TargetPort = 0;
  auto port = forward.Start(o);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().Message(),
            "unable to forward service port: unable to create port forwarder: invalid port pair \"0:0\"");

  // When the error body is a Kubernetes Status, its message is reported in place of a general
  // text. The same connector is started again after a failed Start, which has to work.
  server_.FailListing(403, R"({"kind":"Status","status":"Failure","message":"pods is forbidden: User \"x\" cannot list resource \"pods\"","reason":"Forbidden","code":403})");
  port = forward.Start(opts());
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().Message(),
            "unable to forward service port: pods is forbidden: User \"x\" cannot list resource \"pods\"");
  // This body is not JSON, so there is no message to take and the error falls back to the status
  // code and its standard phrase.
  server_.FailListing(503, "<html>busy</html>");
  port = forward.Start(opts());
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().Message(),
            "unable to forward service port: the kubernetes API server answered 503 Service Unavailable");
}

// Each way a kube config names its credentials reaches the API server as the
// right header or client certificate, on the listing and on the upgrade.
// The pod list is read as a stream of parse events; what it finds is what a
// document tree would give: the last of repeated keys, the first pod only.
TEST(FirstPodName, ReadsThePodListAsAStream) {
  // The URL is used in the error text alone; FirstPodName gets the body as a string and no request
  // is made.
  const std::string url = "https://h/api/v1/namespaces/n/pods";
  const std::string undecodable = "unable to decode the pod list from \"" + url + "\"";
  const std::string noName = undecodable + ": a pod has no name";
  // Only items[0].metadata.name counts, so names under labels or spec are passed over. A repeated
  // key replaces the earlier value whole: a second "metadata" without a name gives noName, and a
  // later empty "items" gives no pod. The body must also be valid to its end, so trailing text or
  // a missing bracket fails even after a name was found.
  struct Case {
    std::string body, result;  // the name, or the error
  } cases[] = {
      {R"({"items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"}}]})", "a"},
      {R"({"kind":"PodList","items":[{"spec":{"metadata":{"name":"inner"}},"metadata":{"labels":{"name":"x"},"name":"a"}}]})",
       "a"},
      {R"({"items":[{"metadata":{"name":"a","name":"b"}}]})", "b"},
      {R"({"items":[{"metadata":{"name":"a"},"metadata":{"uid":"u"}}]})", noName},
      {R"({"items":[{"metadata":{"name":"a"}}],"items":[]})", "no controller pod found"},
      {R"({"items":null})", "no controller pod found"},
      {R"({"kind":"PodList"})", "no controller pod found"},
      {R"({"items":[]})", "no controller pod found"},
      {R"({"items":{"metadata":{"name":"a"}}})", undecodable},
      {R"({"items":["a",{"metadata":{"name":"b"}}]})", undecodable},
      {R"({"items":[{"metadata":{"name":7}}]})", noName},
      {R"({"items":[{"metadata":{"name":""}}]})", noName},
      {R"({"items":[{"metadata":{"name":{"name":"a"}}}]})", noName},
      {R"({"items":[{"metadata":"a"}]})", noName},
      {R"([{"metadata":{"name":"a"}}])", undecodable},
      {R"({"items":[{"metadata":{"name":"a"}}]} trailing)", undecodable},
      {R"({"items":[{"metadata":{"name":"a"}})", undecodable},
      {"", undecodable},
  };
  for (const Case& c : cases) {
    auto name = kube::FirstPodName(c.body, url);
    // A name and an error message are compared as the same kind of string, in full, so an
    // undecodable body must give exactly that text with no parser detail after it.
    EXPECT_EQ(name ? *name : name.error().Message(), c.result) << c.body;
  }
}

TEST(ConnectorCredentials, ReachTheApiServer) {
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  TempDir dir;
  // The plugin prints the credential the test left beside it.
  dir.Write("bin/plugin.sh", "#!/bin/sh\ncat \"$(dirname \"$0\")/credential.json\"\n", 0755);
  // Writes the credential file anew and returns the user entry that runs the plugin. Since the
  // next call overwrites the file, it has to be called right before the Start that uses it. The
  // command's relative path is meant to resolve from the directory of the kube config.
  auto plugin = [&](const nlohmann::json& status) {
    dir.Write("bin/credential.json",
              nlohmann::json{{"apiVersion", "client.authentication.k8s.io/v1"}, {"kind", "ExecCredential"},
                             {"status", status}}
                  .dump());
    return std::string("    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: ./bin/plugin.sh\n"
                       "      interactiveMode: Never\n");
  };
  const std::string certData = "    client-certificate-data: " + base::Base64Encode(pki.clientCertPem) +
                               "\n    client-key-data: " + base::Base64Encode(pki.clientKeyPem) + "\n";
  // The file ends in a newline that must not reach the header: the expected value is "Bearer
  // file-token".
  dir.Write("token", "file-token\n");

  struct Case {
    const char* name;
    // A function and not a string, so that it runs when its case does. With ready-made strings the
    // second plugin case would overwrite the credential of the first before either was used.
    std::function<std::string()> user;
    bool clientCert;    // the server demands a client certificate of the test authority
    std::string token;  // the server demands this bearer token
    // Empty means that no Authorization header is expected; the fake records a missing header as
    // an empty string.
    std::string wantAuthorization;
  } cases[] = {
      {"certificate data", [&] { return certData; }, true, "", ""},
      {"token", [] { return std::string("    token: plain-token\n"); }, false, "plain-token", "Bearer plain-token"},
      {"token file", [] { return std::string("    tokenFile: token\n"); }, false, "file-token", "Bearer file-token"},
      {"basic", [] { return std::string("    username: admin\n    password: pw\n"); }, false, "",
       "Basic " + base::Base64Encode("admin:pw")},
      {"exec plugin token", [&] { return plugin({{"token", "plugin-token"}}); }, false, "plugin-token",
       "Bearer plugin-token"},
      {"exec plugin certificate",
       [&] { return plugin({{"clientCertificateData", pki.clientCertPem}, {"clientKeyData", pki.clientKeyPem}}); },
       true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoServer echo;
    FakeApiServer server(FakeOptions{.token = c.token, .certPem = pki.serverCertPem, .keyPem = pki.serverKeyPem,
                                     .clientCaPem = c.clientCert ? pki.caPem : "",
                                     .forwardTo = {{kApiPort, echo.Port()}}});
    server.AddPod(controller("first"));
    // The server certificate comes from the test authority, which no system store knows, so the
    // config has to carry that authority for the handshake to succeed.
    const std::string config = dir.Write(
        "config", KubeConfigText("    server: " + server.URL() + "\n    certificate-authority-data: " +
                                     base::Base64Encode(pki.caPem) + "\n",
                                 c.user()));
    kube::PortForwardConnector forward;
    auto port = forward.Start({.Cluster = "prod", .KubeConfig = config, .Namespace = "velmora",
                               .ForwardedPort = 0, .TargetPort = kApiPort});
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    EXPECT_EQ(RoundTrip(*port, "credentials"), "credentials");
    auto authorizations = server.Authorizations();
    EXPECT_EQ(authorizations.size(), 2u) << "the listing and the upgrade";
    for (const auto& a : authorizations) EXPECT_EQ(a, c.wantAuthorization);
    // The fake notes the certificate's common name once per TLS handshake. The test leaves the
    // number of handshakes open and checks that names appear exactly when a certificate was asked
    // for.
    auto subjects = server.ClientSubjects();
    EXPECT_EQ(subjects.empty(), !c.clientCert);
    for (const auto& s : subjects) EXPECT_EQ(s, "velctl-test");
  }

  // Without its certificate the client is turned away by the server.
  FakeApiServer strict(FakeOptions{.certPem = pki.serverCertPem, .keyPem = pki.serverKeyPem, .clientCaPem = pki.caPem});
  strict.AddPod(controller("first"));
  kube::PortForwardConnector forward;
  auto port = forward.Start(
      {.Cluster = "prod",
       .KubeConfig = dir.Write("config", KubeConfigText("    server: " + strict.URL() + "\n    certificate-authority-data: " +
                                                            base::Base64Encode(pki.caPem) + "\n",
                                                        "    token: t\n")),
       .Namespace = "velmora", .ForwardedPort = 0, .TargetPort = 55055});
  ASSERT_FALSE(port.has_value());
  EXPECT_THAT(port.error().Message(), StartsWith("unable to forward service port: "));
}

// The upgrade goes on the listing's connection when the server keeps it, so
// a forward costs one connection; when the server closes it, said or not,
// the upgrade goes on a new one and the forward works all the same.
TEST(ConnectorConnections, TheUpgradeTakesTheListingsConnectionWhenKept) {
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  using After = FakeOptions::AfterListing;
  struct Case {
    const char* name;
    After after;
    // How many TCP connections the fake accepts in all: 1 when the upgrade reuses the listing's
    // connection, 2 when it needs a new one.
    int connections;
  } cases[] = {
      {"kept", After::keep, 1},
      {"Connection: close", After::closeSaid, 2},
      {"closed without a word", After::closeSilently, 2},
  };
  TempDir dir;
  EchoServer echo;
  for (const bool https : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (https ? " over HTTPS" : " over HTTP"));
      // Each case gets a new server so that its counters start from zero, while the echo server is
      // shared because its count is not looked at.
      FakeApiServer server(FakeOptions{.token = "tok",
                                       .certPem = https ? pki.serverCertPem : "",
                                       .keyPem = https ? pki.serverKeyPem : "",
                                       .forwardTo = {{kApiPort, echo.Port()}},
                                       .afterListing = c.after});
      server.AddPod(controller("first"));
      const std::string ca = https ? "    certificate-authority-data: " + base::Base64Encode(pki.caPem) + "\n" : "";
      kube::PortForwardConnector forward;
      auto port = forward.Start(
          {.Cluster = "prod",
           .KubeConfig = dir.Write("config", KubeConfigText("    server: " + server.URL() + "\n" + ca, "    token: tok\n")),
           .Namespace = "velmora", .ForwardedPort = 0, .TargetPort = kApiPort});
      ASSERT_TRUE(port.has_value()) << port.error().Message();
      EXPECT_EQ(RoundTrip(*port, "once"), "once");
      // Still one listing after a silent close: the upgrade alone moves to a new connection, and
      // the pod found before is kept.
      EXPECT_EQ(server.ListTargets().size(), 1u);
      EXPECT_THAT(server.ForwardedPods(), ElementsAre("velmora/first"));
      EXPECT_EQ(server.Accepted(), c.connections);
    }
  }
}

// HTTPS: the server certificate is checked against the configured authority
// and name.
TEST(ConnectorTls, VerifiesTheApiServer) {
  const TestPki& pki = Pki();
  VELCTL_NEEDS(!pki.caPem.empty(), "the openssl tool is not available");
  EchoServer echo;
  FakeApiServer server(
      FakeOptions{.certPem = pki.serverCertPem, .keyPem = pki.serverKeyPem, .forwardTo = {{kApiPort, echo.Port()}}});
  server.AddPod(controller("first"));
  TempDir dir;
  // Folds the outcomes into one string: the error message if Start fails, the echoed text if it
  // works, or "refused" if the round trip gives no answer. The connector lives until the lambda
  // returns, so the forward is still up during the round trip.
  auto start = [&](const std::string& cluster) {
    kube::PortForwardConnector forward;
    auto port = forward.Start({.Cluster = "prod",
                               .KubeConfig = dir.Write("config", KubeConfigText("    server: " + server.URL() + "\n" + cluster, "    {}\n")),
                               .Namespace = "velmora", .ForwardedPort = 0, .TargetPort = 55055});
    if (!port) return port.error().Message();
    auto answer = RoundTrip(*port, "tls");
    return answer.value_or("refused");
  };
  const std::string ca = "    certificate-authority-data: " + base::Base64Encode(pki.caPem) + "\n";
  // Without tls-server-name the certificate has to match the host in the URL, 127.0.0.1. The next
  // call checks it against a name instead, and the third turns verification off and needs no
  // authority.
  EXPECT_EQ(start(ca), "tls");
  EXPECT_EQ(start(ca + "    tls-server-name: apiserver.test\n"), "tls");
  EXPECT_EQ(start("    insecure-skip-tls-verify: true\n"), "tls");
  // The authority is right and the name is wrong, so the handshake itself must fail; the port
  // varies, so the text is matched up to it.
  EXPECT_THAT(start(ca + "    tls-server-name: other.test\n"), HasSubstr("TLS handshake with https://127.0.0.1:"));
  // No authority is configured, so the chain cannot be completed and the reason is OpenSSL's own
  // text.
  EXPECT_THAT(start(""), HasSubstr("failed: unable to get local issuer certificate"));
}

}  // namespace
}  // namespace kubetest

namespace kubetest {
namespace {

// The listing and the upgrade that a forward sent, in that order.
std::pair<SeenRequest, SeenRequest> listingAndUpgrade(FakeApiServer& server) {
  // Both start empty, and a later match replaces an earlier one. On a server used by several
  // forwards this gives the last pair, and if nothing matched the target stays empty.
  SeenRequest listing, upgrade;
  for (const SeenRequest& r : server.Requests()) {
    if (r.method == "GET" && r.target.find("/pods?") != std::string::npos) listing = r;
    if (r.method == "POST" && r.target.ends_with("/portforward")) upgrade = r;
  }
  return {listing, upgrade};
}

// The kube config user's impersonation goes on both requests of a forward,
// spelt as the Go client spells it; without "as" none goes.
TEST_F(ConnectorTest, ImpersonationOnTheListingAndTheUpgrade) {
  server_.AddPod(controller("first"));
  // The extra keys cover a plain word, a slash, and a space with a percent sign. The last one has
  // an empty value, which still has to produce a header.
  const std::string user =
      "    token: tok\n    as: alice\n    as-uid: '42'\n    as-groups: [dev, ops team]\n"
      "    as-user-extra:\n      scopes: [view, edit]\n      acme.com/team: [blue]\n      'a b%': ['']\n";
  auto o = opts();
  o.KubeConfig = dir_.Write("as/config", KubeConfigText("    server: " + server_.URL() + "\n", user));
  kube::PortForwardConnector forward;
  auto port = forward.Start(o);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  EXPECT_EQ(RoundTrip(*port, "as alice"), "as alice");
  // A list gives one header per value, in the order of the config. Names are compared in the exact
  // case received: the key's first letter is raised and escapes use lowercase hex, so
  // "acme.com/team" becomes "Acme.com%2fteam".
  const std::vector<std::string> want = {
      "Impersonate-User: alice",        "Impersonate-Uid: 42",
      "Impersonate-Group: dev",         "Impersonate-Group: ops team",
      "Impersonate-Extra-Scopes: view", "Impersonate-Extra-Scopes: edit",
      "Impersonate-Extra-Acme.com%2fteam: blue", "Impersonate-Extra-A%20b%25: ",
  };
  auto [listing, upgrade] = listingAndUpgrade(server_);
  EXPECT_EQ(listing.Lines("Impersonate-"), want);
  EXPECT_EQ(upgrade.Lines("Impersonate-"), want);
  // Impersonation does not replace the login: the user's own token still goes along.
  EXPECT_EQ(upgrade.Values("Authorization"), std::vector<std::string>{"Bearer tok"});
  ASSERT_FALSE(forward.Close());

  FakeApiServer plain(FakeOptions{.token = "tok", .forwardTo = {{kApiPort, echo_.Port()}}});
  plain.AddPod(controller("first"));
  // Groups and a uid are set but "as" is not, so neither may be sent.
  o.KubeConfig = dir_.Write("groups/config", KubeConfigText("    server: " + plain.URL() + "\n",
                                                            "    token: tok\n    as-groups: [dev]\n    as-uid: '1'\n"));
  kube::PortForwardConnector withoutAs;
  port = withoutAs.Start(o);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  EXPECT_EQ(RoundTrip(*port, "as myself"), "as myself");
  std::tie(listing, upgrade) = listingAndUpgrade(plain);
  EXPECT_EQ(listing.Lines("Impersonate-"), std::vector<std::string>{});
  EXPECT_EQ(upgrade.Lines("Impersonate-"), std::vector<std::string>{});
  // A listing that was never found would have no impersonation headers either, so this makes sure
  // that the empty lists above describe a real request.
  EXPECT_FALSE(listing.target.empty());
}

TEST(ImpersonateExtraHeader, EscapesAndSpellsTheKeyAsTheGoClient) {
  EXPECT_EQ(kube::ImpersonateExtraHeader("scopes"), "Impersonate-Extra-Scopes");
  EXPECT_EQ(kube::ImpersonateExtraHeader("acme.com/team"), "Impersonate-Extra-Acme.com%2fteam");
  // The percent sign is escaped itself, so an escape in the header cannot be confused with text
  // from the key.
  EXPECT_EQ(kube::ImpersonateExtraHeader("100%"), "Impersonate-Extra-100%25");
  EXPECT_EQ(kube::ImpersonateExtraHeader("x-Y_z~|`^"), "Impersonate-Extra-X-Y_z~|`^");
  // Escaping works on bytes: the two UTF-8 bytes of the accented letter become %c3 and %a9
  // separately.
  EXPECT_EQ(kube::ImpersonateExtraHeader("caf\xc3\xa9 :\"\n"), "Impersonate-Extra-Caf%c3%a9%20%3a%22%0a");
}

// The listing asks for gzip unless the cluster turns compression off, and a
// gzip answer is read within the bounds of a plain one: an error answer's
// message counts only in its first 64 KiB once decompressed.
TEST(ConnectorGzip, ListingAnswers) {
  TempDir dir;
  EchoServer echo;
  FakeApiServer server(FakeOptions{.token = "tok", .forwardTo = {{kApiPort, echo.Port()}}, .gzipListing = true});
  server.AddPod(controller("first"));
  auto start = [&](const std::string& clusterExtra) {
    kube::PortForwardConnector forward;
    auto port = forward.Start(
        {.Cluster = "prod",
         .KubeConfig = dir.Write("config", KubeConfigText("    server: " + server.URL() + "\n" + clusterExtra, "    token: tok\n")),
         .Namespace = "velmora", .ForwardedPort = 0, .TargetPort = kApiPort});
    std::optional<std::string> answer;
    if (port) answer = RoundTrip(*port, "zipped");
    // An empty error string stands for a successful Start, in which case the second member holds
    // the round trip's answer.
    return std::make_pair(port ? std::string() : port.error().Message(), answer);
  };

  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "compression disabled" : "gzip");
    auto [error, answer] = start(disabled ? "    disable-compression: true\n" : "");
    ASSERT_EQ(error, "");
    EXPECT_EQ(answer, "zipped");
    // Both rounds use one server, so this relies on the helper returning the latest pair.
    auto [listing, upgrade] = listingAndUpgrade(server);
    EXPECT_EQ(listing.Values("Accept-Encoding"), disabled ? std::vector<std::string>{} : std::vector<std::string>{"gzip"});
    EXPECT_EQ(upgrade.Values("Accept-Encoding"), std::vector<std::string>{});
  }

  // The message stands before 32 MiB of padding, so it lies within the first 64 KiB and has to be
  // found although the document is cut long before its closing brace.
  const std::string message = R"({"kind":"Status","message":"pods is forbidden","padding":")";
  server.FailListing(403, message + std::string(32 << 20, ' ') + "\"}");
  EXPECT_EQ(start("").first, "unable to forward service port: pods is forbidden");
  // Here 1 MiB of padding comes first and pushes the message past the bound, so the status phrase
  // is used. The plain answer below must behave the same.
  server.FailListing(403, R"({"kind":"Status","padding":")" + std::string(1 << 20, ' ') + R"(","message":"too far"})");
  EXPECT_EQ(start("").first, "unable to forward service port: the kubernetes API server answered 403 Forbidden");
  EXPECT_EQ(start("    disable-compression: true\n").first, "unable to forward service port: the kubernetes API server answered 403 Forbidden");

  // A 200 given to FailListing works as a hand-written pod list. Its 8 MiB show that the 64 KiB
  // bound of error answers does not apply to a good listing.
  server.FailListing(200, R"({"items":[{"metadata":{"name":"listed"}}],"padding":")" + std::string(8 << 20, 'p') + "\"}");
  auto [error, answer] = start("");
  EXPECT_EQ(error, "");
  // Earlier forwards were recorded too, so the last entry is the one to check. The pod was never
  // added to the fake, which accepts an upgrade without looking the pod up.
  EXPECT_EQ(server.ForwardedPods().back(), "velmora/listed");
}

TEST(InflateGzip, BoundsAndEnds) {
  const std::string hello = Gzip("hello");
  struct Case {
    const char* name;
    std::string input;
    size_t limit;
    // Five bytes with a limit of 5 are whole and not over, while a limit of 3 gives "hel 0 1".
    // Dropping 4 bytes cuts into the 8-byte gzip trailer, so the text is complete but not whole.
    // Empty input is no error, just not whole.
    std::string want;  // "text whole overLimit", or the error
  } cases[] = {
      {"whole", hello, 100, "hello 1 0"},
      {"at the limit", hello, 5, "hello 1 0"},
      {"past the limit", hello, 3, "hel 0 1"},
      {"cut short", hello.substr(0, hello.size() - 4), 100, "hello 0 0"},
      {"two members", hello + Gzip(" world"), 100, "hello world 1 0"},
      {"not gzip", "hello", 100, "gzip: incorrect header check"},
      {"empty", "", 100, " 0 0"},
  };
  for (const Case& c : cases) {
    auto out = kube::InflateGzip(c.input, c.limit);
    EXPECT_EQ(out ? fmt::format("{} {:d} {:d}", out->text, out->whole, out->overLimit) : out.error().Message(), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace kubetest
