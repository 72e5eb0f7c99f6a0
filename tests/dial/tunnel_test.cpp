// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Tunnels through real proxies (tinyproxy for HTTP CONNECT, behind socat's
// TLS listener for a proxy reached over TLS, microsocks for SOCKS5) to a
// local listener, and the failures a proxy can give.
#include "dial/dial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "support/files.h"
#include "support/proxies.h"
#include "support/requirements.h"
#include "tls/pki.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = testsupport::ProxyServer::Kind;

// Accepts connections and echoes one line on each, until destroyed; with a
// greeting, it first sends that, unasked.
class EchoServer {
 public:
  explicit EchoServer(std::string greeting = "")
      : greeting_(std::move(greeting)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket peer(io_);
        boost::system::error_code ec;
        acceptor_.accept(peer, ec);
        if (ec) return;
        if (!greeting_.empty()) asio::write(peer, asio::buffer(greeting_), ec);
        char buf[64];
        const size_t n = peer.read_some(asio::buffer(buf), ec);
        if (!ec) asio::write(peer, asio::buffer(buf, n), ec);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

 private:
  std::string greeting_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Over a socket or a dial::Conn.
template <class Stream>
std::string echo(Stream& stream) {
  asio::write(stream, asio::buffer("ping", 4));
  char buf[4];
  asio::read(stream, asio::buffer(buf));
  return std::string(buf, 4);
}

void needProxies() {
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpConnect) &&
                   testsupport::ProxyServer::Available(Kind::socks5),
               "tinyproxy and microsocks are not installed");
}

TEST(Tunnel, ThroughRealProxies) {
  needProxies();
  if (HasFatalFailure() || IsSkipped()) return;
  EchoServer target;
  struct Case {
    Kind kind;
    std::string user, password;
    std::string host;  // the target, as the proxy is told it
  } cases[] = {
      {Kind::httpConnect, "", "", "127.0.0.1"},
      {Kind::httpConnect, "ops", "s3cret", "localhost"},
      {Kind::socks5, "", "", "127.0.0.1"},
      {Kind::socks5, "ops", "s3cret", "localhost"},
  };
  for (const auto& c : cases) {
    testsupport::ProxyServer proxy(c.kind, c.user, c.password);
    auto url = dial::ParseProxyURL(proxy.URL());
    ASSERT_TRUE(url);
    asio::io_context io;
    dial::Conn conn(io);
    auto failed = dial::Connect(conn, c.host, target.Port(), 5s, *url);
    ASSERT_FALSE(failed) << proxy.URL() << ": " << failed->reason << "\n" << proxy.Log();
    EXPECT_EQ(echo(conn), "ping") << proxy.URL();
    // The proxy carried it.
    EXPECT_NE(proxy.Log().find(target.Port()), std::string::npos) << proxy.Log();
  }
}

TEST(Tunnel, FailuresNameTheProxyWithoutItsPassword) {
  needProxies();
  if (HasFatalFailure() || IsSkipped()) return;
  EchoServer target;
  testsupport::ProxyServer http(Kind::httpConnect, "ops", "s3cret");
  testsupport::ProxyServer socks(Kind::socks5, "ops", "s3cret");
  asio::io_context io;
  // Accepts connections (the kernel does) and never answers.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  silent.listen();
  const std::string silentPort = std::to_string(silent.local_endpoint().port());
  const std::string closedPort = [&] {
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    return std::to_string(closed.local_endpoint().port());
  }();
  struct Case {
    std::string proxy;
    std::string port;    // the target's
    std::string reason;  // the whole failure
  } cases[] = {
      {"http://ops:wrong@127.0.0.1:" + std::to_string(http.Port()), target.Port(),
       "proxy http://ops:xxxxx@127.0.0.1:" + std::to_string(http.Port()) +
           ": the proxy answered 401 Unauthorized"},  // tinyproxy's word for it
      {"socks5://ops:wrong@127.0.0.1:" + std::to_string(socks.Port()), target.Port(),
       "proxy socks5://ops:xxxxx@127.0.0.1:" + std::to_string(socks.Port()) +
           ": SOCKS5: the proxy refused the user name and password"},
      {socks.URL(), closedPort,
       "proxy socks5://ops:xxxxx@127.0.0.1:" + std::to_string(socks.Port()) + ": SOCKS5: connection refused"},
      {"http://ops:s3cret@127.0.0.1:" + closedPort, target.Port(),
       "proxy http://ops:xxxxx@127.0.0.1:" + closedPort + ": Connection refused"},
      {"socks5://ops:s3cret@127.0.0.1:" + silentPort, target.Port(),
       "proxy socks5://ops:xxxxx@127.0.0.1:" + silentPort + ": timed out after 500ms waiting for the proxy"},
  };
  for (const auto& c : cases) {
    auto url = dial::ParseProxyURL(c.proxy);
    ASSERT_TRUE(url) << c.proxy;
    dial::Conn conn(io);
    const auto start = std::chrono::steady_clock::now();
    auto failed = dial::Connect(conn, "127.0.0.1", c.port, 500ms, *url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.proxy;
    ASSERT_TRUE(failed) << c.proxy;
    EXPECT_EQ(failed->step, dial::Failure::Step::proxy);
    EXPECT_EQ(failed->reason, c.reason);
    EXPECT_FALSE(conn.is_open());
  }
}

// An authority and what an https proxy shows: a certificate it issued for
// proxy.test (with localhost and 127.0.0.1), and its key.
struct ProxyPki {
  std::string caPem;
  testsupport::ProxyServer::Identity identity;
};

ProxyPki makePki() {
  auto caKey = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  if (!caKey) throw std::runtime_error(caKey.error().Message());
  auto ca = tls::GenerateCA(caKey->signer, 1h);
  if (!ca) throw std::runtime_error(ca.error().Message());
  auto cert = tls::GenerateCert(caKey->signer, *ca, 1h, "proxy.test", {tls::ExtKeyUsage::ServerAuth});
  if (!cert) throw std::runtime_error(cert.error().Message());
  return {*ca, {cert->certPEM, cert->keyPEM}};
}

// TLS settings that trust `caPem` alone.
std::shared_ptr<asio::ssl::context> trusting(const std::string& caPem) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->add_certificate_authority(asio::buffer(caPem));
  ctx->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

// Names the proxy is reached by, from a hosts file; a lookup that reached
// DNS would fail (the server named is never there).
struct ProxyNames {
  testsupport::TempDir dir;
  dial::NameFiles files;
  ProxyNames() {
    files.hosts = dir.Write("hosts", "127.0.0.1 proxy.test other.test\n");
    files.resolvConf = dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  }
};

// The system's authorities (for a connection that brings no TLS settings)
// are those SSL_CERT_FILE names while the test runs.
class SystemAuthorities {
 public:
  explicit SystemAuthorities(const std::string& caPem) {
    ::setenv("SSL_CERT_FILE", dir_.Write("ca.pem", caPem).c_str(), 1);
  }
  ~SystemAuthorities() { ::unsetenv("SSL_CERT_FILE"); }

 private:
  testsupport::TempDir dir_;
};

void needHttpsProxy() {
  VELCTL_NEEDS(testsupport::ProxyServer::Available(Kind::httpsConnect), "tinyproxy and socat are not installed");
}

// TLS with the proxy, verified for its address or its name with the
// connection's authorities (or the system's), then CONNECT with the
// credentials inside it, then the peer's bytes: the target's greeting, sent
// right behind the proxy's answer, is the caller's.
TEST(Tunnel, ThroughAnHttpsProxy) {
  needHttpsProxy();
  if (HasFatalFailure() || IsSkipped()) return;
  EchoServer target("hello");
  const ProxyPki pki = makePki();
  testsupport::ProxyServer proxy(Kind::httpsConnect, "ops", "s3cret", {}, pki.identity);
  auto tls = trusting(pki.caPem);
  const SystemAuthorities system(pki.caPem);
  const ProxyNames names;
  const std::string port = std::to_string(proxy.Port());
  struct Case {
    std::string proxy;
    std::shared_ptr<asio::ssl::context> tls;
    std::string host;  // the target, as the proxy is told it
  } cases[] = {
      {"https://ops:s3cret@127.0.0.1:" + port, tls, "127.0.0.1"},
      {"https://ops:s3cret@proxy.test:" + port, tls, "localhost"},
      {"https://ops:s3cret@proxy.test:" + port, nullptr, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + (c.tls == nullptr ? " (the system's authorities)" : ""));
    auto url = dial::ParseProxyURL(c.proxy);
    ASSERT_TRUE(url);
    asio::io_context io;
    dial::Conn conn(io);
    auto failed = dial::Connect(conn, c.host, target.Port(), 5s, *url, c.tls, names.files);
    ASSERT_FALSE(failed) << failed->reason << "\n" << proxy.Log();
    EXPECT_NE(conn.NativeTls(), nullptr);
    char greeting[5];
    asio::read(conn, asio::buffer(greeting));
    EXPECT_EQ(std::string(greeting, 5), "hello");
    EXPECT_EQ(echo(conn), "ping");
    EXPECT_NE(proxy.Log().find(target.Port()), std::string::npos) << proxy.Log();
  }
}

// Accepts TLS connections with the identity given and echoes one line on
// each, until destroyed.
class TlsEchoServer {
 public:
  explicit TlsEchoServer(const testsupport::ProxyServer::Identity& identity)
      : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(asio::buffer(identity.certPem));
    tls_.use_private_key(asio::buffer(identity.keyPem), asio::ssl::context::pem);
    thread_ = std::thread([this] {
      for (;;) {
        asio::ssl::stream<asio::ip::tcp::socket> peer(io_, tls_);
        boost::system::error_code ec;
        acceptor_.accept(peer.next_layer(), ec);
        if (ec) return;
        peer.handshake(asio::ssl::stream_base::server, ec);
        char buf[64];
        const size_t n = ec ? 0 : peer.read_some(asio::buffer(buf), ec);
        if (!ec) asio::write(peer, asio::buffer(buf, n), ec);
      }
    });
  }
  ~TlsEchoServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

 private:
  asio::ssl::context tls_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// The client's own TLS session with the peer runs inside the proxy's, with
// blocking and asynchronous reads and writes.
TEST(Tunnel, TlsInsideAnHttpsProxy) {
  needHttpsProxy();
  if (HasFatalFailure() || IsSkipped()) return;
  const ProxyPki pki = makePki();
  TlsEchoServer target(pki.identity);
  testsupport::ProxyServer proxy(Kind::httpsConnect, "ops", "s3cret", {}, pki.identity);
  auto tls = trusting(pki.caPem);
  auto url = dial::ParseProxyURL(proxy.URL());
  ASSERT_TRUE(url);
  asio::io_context io;
  dial::Conn conn(io);
  auto failed = dial::Connect(conn, "127.0.0.1", target.Port(), 5s, *url, tls);
  ASSERT_FALSE(failed) << failed->reason << "\n" << proxy.Log();
  asio::ssl::stream<dial::Conn&> inner(conn, *tls);
  SSL_set1_host(inner.native_handle(), "proxy.test");
  boost::system::error_code handshake, wrote, read;
  inner.async_handshake(asio::ssl::stream_base::client, [&](auto ec) { handshake = ec; });
  io.run();
  ASSERT_FALSE(handshake) << handshake.message() << "\n" << proxy.Log();
  char buf[4];
  asio::write(inner, asio::buffer("ping", 4), wrote);
  ASSERT_FALSE(wrote) << wrote.message();
  asio::async_read(inner, asio::buffer(buf), [&](auto ec, size_t) { read = ec; });
  io.restart();
  io.run();
  ASSERT_FALSE(read) << read.message();
  EXPECT_EQ(std::string(buf, 4), "ping");
}

// Each failure is one reason naming the proxy without its password, within
// the connect limit.
TEST(Tunnel, HttpsProxyFailures) {
  needHttpsProxy();
  if (HasFatalFailure() || IsSkipped()) return;
  EchoServer target;
  const ProxyPki pki = makePki();
  testsupport::ProxyServer proxy(Kind::httpsConnect, "ops", "s3cret", {}, pki.identity);
  // Shows a certificate of an authority that nobody trusts.
  testsupport::ProxyServer stranger(Kind::httpsConnect, "ops", "s3cret", {}, makePki().identity);
  auto tls = trusting(pki.caPem);
  const SystemAuthorities system(pki.caPem);
  const ProxyNames names;
  asio::io_context io;
  // Accepts connections (the kernel does) and never answers.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  silent.listen();
  const std::string port = std::to_string(proxy.Port());
  const std::string strangerPort = std::to_string(stranger.Port());
  const std::string silentPort = std::to_string(silent.local_endpoint().port());
  struct Case {
    std::string proxy;
    std::shared_ptr<asio::ssl::context> tls;
    std::string reason;  // the whole failure
  } cases[] = {
      {"https://ops:s3cret@127.0.0.1:" + strangerPort, tls,
       "proxy https://ops:xxxxx@127.0.0.1:" + strangerPort +
           ": TLS handshake with the proxy failed: certificate verify failed: unable to get local issuer certificate"},
      {"https://ops:s3cret@127.0.0.1:" + strangerPort, nullptr,
       "proxy https://ops:xxxxx@127.0.0.1:" + strangerPort +
           ": TLS handshake with the proxy failed: certificate verify failed: unable to get local issuer certificate"},
      {"https://ops:s3cret@other.test:" + port, tls,
       "proxy https://ops:xxxxx@other.test:" + port +
           ": TLS handshake with the proxy failed: certificate verify failed: hostname mismatch"},
      {"https://ops:wrong@127.0.0.1:" + port, tls,
       "proxy https://ops:xxxxx@127.0.0.1:" + port + ": the proxy answered 401 Unauthorized"},
      {"https://ops:s3cret@127.0.0.1:" + silentPort, tls,
       "proxy https://ops:xxxxx@127.0.0.1:" + silentPort +
           ": timed out after 500ms waiting for the TLS handshake with the proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + (c.tls == nullptr ? " (the system's authorities)" : ""));
    auto url = dial::ParseProxyURL(c.proxy);
    ASSERT_TRUE(url);
    dial::Conn conn(io);
    const auto start = std::chrono::steady_clock::now();
    auto failed = dial::Connect(conn, "127.0.0.1", target.Port(), 500ms, *url, c.tls, names.files);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, dial::Failure::Step::proxy);
    EXPECT_EQ(failed->reason, c.reason);
    EXPECT_FALSE(conn.is_open());
  }
}

}  // namespace
