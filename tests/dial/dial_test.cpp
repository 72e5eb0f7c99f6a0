// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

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

  dial::Conn conn(io);
  auto failed = dial::Connect(conn, "twice.test", port, 5s, std::nullopt, nullptr, files.names);
  ASSERT_FALSE(failed) << failed->reason;
  EXPECT_EQ(conn.lowest_layer().remote_endpoint().address().to_string(), "127.0.0.1");
  conn.close();

  failed = dial::Connect(conn, "refused.test", port, 5s, std::nullopt, nullptr, files.names);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, dial::Failure::Step::connect);
  EXPECT_EQ(failed->reason, "Connection refused");
  EXPECT_FALSE(conn.is_open());

  failed = dial::Connect(conn, "127.0.0.1", "http", 5s, std::nullopt, nullptr, files.names);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, "invalid port http");
}

TEST(ProxyURL, ParsesAsGoProgramsDo) {
  struct Case {
    std::string text;
    std::string redacted;  // empty: an error
    std::string user, password;
  } cases[] = {
      {"http://ops:s%40cret@proxy.test:3128", "http://ops:xxxxx@proxy.test:3128", "ops", "s@cret"},
      {"proxy.test:3128", "http://proxy.test:3128", "", ""},  // no scheme: http
      {"HTTP://proxy.test", "http://proxy.test:80", "", ""},
      {"https://[::1]/", "https://[::1]:443", "", ""},
      {"socks5://user@127.0.0.1", "socks5://user@127.0.0.1:1080", "user", ""},
      {"socks5h://u:p@127.0.0.1:1081", "socks5h://u:xxxxx@127.0.0.1:1081", "u", "p"},
      {"::not a url", "", "", ""},
      {"http://proxy.test:port", "", "", ""},
      {"http://:3128", "", "", ""},
      {"http://u:%zz@proxy.test", "", "", ""},
  };
  for (const auto& c : cases) {
    auto url = dial::ParseProxyURL(c.text);
    if (c.redacted.empty()) {
      ASSERT_FALSE(url) << c.text;
      EXPECT_EQ(url.error().Message().find("s%40cret"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(url) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->Redacted(), c.redacted) << c.text;
    EXPECT_EQ(url->username, c.user) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
  }
}

TEST(ProxyEnvironment, ChoosesAsGoProgramsDo) {
  const dial::ProxyEnvironment env("http://plain.proxy:8080", "http://tls.proxy:8443",
                                   " *.corp.test, example.test ,.sub.test,192.0.2.1,10.0.0.0/8,api.test:6443,[2001:db8::1]:443");
  struct Case {
    dial::Security security;
    std::string host, port;
    std::string proxy;  // empty: direct
  } cases[] = {
      {dial::Security::tls, "api.cluster.test", "443", "http://tls.proxy:8443"},
      {dial::Security::plain, "api.cluster.test", "80", "http://plain.proxy:8080"},
      // Never from the environment: localhost and loopback addresses.
      {dial::Security::tls, "localhost", "443", ""},
      {dial::Security::tls, "127.0.0.5", "443", ""},
      {dial::Security::tls, "::1", "443", ""},
      // NO_PROXY: suffixes, the bare domain, addresses, blocks, ports.
      {dial::Security::tls, "a.corp.test", "443", ""},
      {dial::Security::tls, "corp.test", "443", "http://tls.proxy:8443"},  // "*.corp.test" names subdomains only
      {dial::Security::tls, "example.test", "443", ""},
      {dial::Security::tls, "www.EXAMPLE.test", "443", ""},
      {dial::Security::tls, "notexample.test", "443", "http://tls.proxy:8443"},
      {dial::Security::tls, "a.sub.test", "443", ""},
      {dial::Security::tls, "sub.test", "443", "http://tls.proxy:8443"},
      {dial::Security::tls, "192.0.2.1", "443", ""},
      {dial::Security::tls, "10.20.30.40", "443", ""},
      {dial::Security::tls, "11.0.0.1", "443", "http://tls.proxy:8443"},
      {dial::Security::tls, "api.test", "6443", ""},
      {dial::Security::tls, "api.test", "443", "http://tls.proxy:8443"},
      {dial::Security::tls, "2001:db8::1", "443", ""},
      {dial::Security::tls, "2001:db8::1", "8443", "http://tls.proxy:8443"},
  };
  for (const auto& c : cases) {
    auto proxy = env.For(c.security, c.host, c.port);
    EXPECT_EQ(proxy ? proxy->Redacted() : "", c.proxy) << c.host << ":" << c.port;
  }
  EXPECT_FALSE(dial::ProxyEnvironment("", "http://p:1", "*").For(dial::Security::tls, "anything.test", "443"));
  // A value that does not parse is no proxy.
  EXPECT_FALSE(dial::ProxyEnvironment("", "::not a url", "").For(dial::Security::tls, "api.test", "443"));
}

}  // namespace
