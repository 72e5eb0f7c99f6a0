#include "dial/dial.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/dns_server.h"
#include "support/files.h"
#include "support/requirements.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<asio::ip::address>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.to_string());
  return out;
}

// Files whose resolver configuration names a server that is never there:
// a lookup that reached DNS would fail.
struct Files {
  testsupport::TempDir dir;
  dial::NameFiles names;
  explicit Files(std::string_view hosts) {
    names.hosts = dir.Write("hosts", hosts);
    names.resolvConf = dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  }
};

TEST(Resolve, LiteralsAndTheHostsFileNeedNoServer) {
  Files files(
      "# static names\n"
      "127.0.0.1\tlocalhost\n"
      "::1 localhost ip6-localhost\n"
      "127.0.0.7 api.cluster.test api   # the API server\n"
      "not-an-address broken.test\n"
      "127.0.0.8 API.Cluster.Test\n");
  struct Case {
    std::string host;
    std::vector<std::string> want;
  } cases[] = {
      {"127.0.0.9", {"127.0.0.9"}},
      {"::1", {"::1"}},
      {"[::1]", {"::1"}},
      {"localhost", {"127.0.0.1", "::1"}},
      {"api", {"127.0.0.7"}},
      // Names compare without case and without the final dot; every line naming one counts.
      {"API.cluster.TEST.", {"127.0.0.7", "127.0.0.8"}},
  };
  for (const auto& c : cases) {
    auto got = dial::Resolve(c.host, 5s, files.names);
    ASSERT_TRUE(got) << c.host << ": " << got.error().Message();
    EXPECT_EQ(texts(*got), c.want) << c.host;
  }
}

// Names the hosts file does not know go to the servers of the resolver
// configuration, with its search list and ndots.
TEST(Resolve, AsksTheConfiguredServers) {
  VELCTL_NEEDS(::geteuid() == 0, "a DNS server on port 53 needs root");
  auto dns = testsupport::DnsServerOnPort53();
  dns->Add("api.cluster.test", "127.0.0.7");
  dns->Add("api.cluster.test", "::1");
  dns->Add("short.corp.test", "127.0.0.9");
  dns->Add("listed.test", "127.0.0.10");
  Files files("127.0.0.11 listed.test\n");
  files.names.resolvConf = files.dir.Write(
      "dns.conf", "# the test's server\nnameserver " + dns->Address() + "\nsearch corp.test\noptions ndots:1\n");

  auto both = dial::Resolve("api.cluster.test", 5s, files.names);
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_EQ(texts(*both).size(), 2u);
  EXPECT_NE(std::find(both->begin(), both->end(), asio::ip::make_address("127.0.0.7")), both->end());
  EXPECT_NE(std::find(both->begin(), both->end(), asio::ip::make_address("::1")), both->end());

  auto searched = dial::Resolve("short", 5s, files.names);
  ASSERT_TRUE(searched) << searched.error().Message();
  EXPECT_EQ(texts(*searched), std::vector<std::string>{"127.0.0.9"});

  // The hosts file answers first; literals are never asked about.
  auto listed = dial::Resolve("listed.test", 5s, files.names);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(texts(*listed), std::vector<std::string>{"127.0.0.11"});
  EXPECT_EQ(dns->QueriesFor("listed.test"), 0);
  ASSERT_TRUE(dial::Resolve("127.0.0.12", 5s, files.names));
  EXPECT_EQ(dns->QueriesFor("127.0.0.12"), 0);

  auto unknown = dial::Resolve("nowhere.test", 5s, files.names);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "Host not found (authoritative)");
  EXPECT_GT(dns->QueriesFor("nowhere.test"), 0);
}

TEST(Resolve, AServerThatNeverAnswersEndsWithinTheLimit) {
  // Resolver configurations name servers without a port: the silent server
  // takes port 53 of an address of its own.
  VELCTL_NEEDS(::geteuid() == 0, "binding port 53 needs root");
  asio::io_context io;
  asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.201"), 53});
  Files files("127.0.0.1 localhost\n");
  files.names.resolvConf = files.dir.Write("silent.conf", "nameserver 127.0.0.201\n");
  const auto start = std::chrono::steady_clock::now();
  auto got = dial::Resolve("nowhere.test", 300ms, files.names);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "timed out after 300ms waiting for the name lookup");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST(Connect, TriesEachAddressInTurn) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(listener.local_endpoint().port());
  // The first address refuses (nothing listens on it), the second accepts.
  Files files("127.0.0.2 twice.test\n127.0.0.1 twice.test\n127.0.0.3 refused.test\n");

  asio::ip::tcp::socket socket(io);
  auto failed = dial::Connect(socket, "twice.test", port, 5s, files.names);
  ASSERT_FALSE(failed) << failed->reason;
  EXPECT_EQ(socket.remote_endpoint().address().to_string(), "127.0.0.1");
  socket.close();

  failed = dial::Connect(socket, "refused.test", port, 5s, files.names);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, dial::Failure::Step::connect);
  EXPECT_EQ(failed->reason, "Connection refused");
  EXPECT_FALSE(socket.is_open());

  failed = dial::Connect(socket, "127.0.0.1", "http", 5s, files.names);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, "invalid port http");
}

}  // namespace
