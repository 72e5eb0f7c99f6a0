// Tunnels through real proxies (tinyproxy for HTTP CONNECT, microsocks for
// SOCKS5) to a local listener, and the failures a proxy can give.
#include "dial/dial.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/proxies.h"
#include "support/requirements.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = testsupport::ProxyServer::Kind;

// Accepts connections and echoes one line on each, until destroyed.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket peer(io_);
        boost::system::error_code ec;
        acceptor_.accept(peer, ec);
        if (ec) return;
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
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string echo(asio::ip::tcp::socket& socket) {
  asio::write(socket, asio::buffer("ping", 4));
  char buf[4];
  asio::read(socket, asio::buffer(buf));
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
    asio::ip::tcp::socket socket(io);
    auto failed = dial::Connect(socket, c.host, target.Port(), 5s, *url);
    ASSERT_FALSE(failed) << proxy.URL() << ": " << failed->reason << "\n" << proxy.Log();
    EXPECT_EQ(echo(socket), "ping") << proxy.URL();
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
    asio::ip::tcp::socket socket(io);
    const auto start = std::chrono::steady_clock::now();
    auto failed = dial::Connect(socket, "127.0.0.1", c.port, 500ms, *url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.proxy;
    ASSERT_TRUE(failed) << c.proxy;
    EXPECT_EQ(failed->step, dial::Failure::Step::proxy);
    EXPECT_EQ(failed->reason, c.reason);
    EXPECT_FALSE(socket.is_open());
  }
}

}  // namespace
