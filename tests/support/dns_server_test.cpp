// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The tests' DNS server, asked by a real resolver (c-ares) over UDP and TCP.
#include <arpa/inet.h>
#include <sys/select.h>
#include <unistd.h>

#include <ares.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/dns_server.h"
#include "support/requirements.h"

namespace {

using testsupport::DnsServer;

struct Resolved {
  // Stays -1 when the callback has not run, which no test takes for ARES_SUCCESS.
  int status = -1;
  std::vector<std::string> addresses;  // sorted
};

// ares_getaddrinfo of `name` against `server` alone: no hosts file, no
// search domains, so that the server sees exactly the name asked.
Resolved resolve(const DnsServer& server, const std::string& name, int family, bool overTcp = false) {
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH | (overTcp ? ARES_FLAG_USEVC : 0);
  // "b" means DNS alone, leaving out the hosts file. The cast is there because the field is a
  // plain char*, although the text is a literal.
  options.lookups = const_cast<char*>("b");
  options.timeout = 2000;
  // A single try keeps the resolver from repeating a query after a timeout, which would upset the
  // counts the tests compare.
  options.tries = 1;
  ares_channel channel = nullptr;
  // c-ares reads just the options named in this mask, so a field set above without its flag would
  // be ignored.
  EXPECT_EQ(ares_init_options(&channel, &options,
                              ARES_OPT_FLAGS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES),
            ARES_SUCCESS);
  ares_addr_port_node node{};
  // An IPv6 literal has colons and an IPv4 one has none, which is enough to choose the family.
  const bool v6 = server.Address().find(':') != std::string::npos;
  node.family = v6 ? AF_INET6 : AF_INET;
  inet_pton(node.family, server.Address().c_str(), v6 ? static_cast<void*>(&node.addr.addr6) : &node.addr.addr4);
  node.udp_port = node.tcp_port = server.Port();
  EXPECT_EQ(ares_set_servers_ports(channel, &node), ARES_SUCCESS);

  Resolved result;
  bool done = false;
  // The callback gets a single pointer, so this carries both targets. They are locals of resolve,
  // which is sound because ares_destroy ends any pending lookup, running its callback, before
  // resolve returns.
  struct Call {
    Resolved* result;
    bool* done;
  } call{&result, &done};
  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  ares_getaddrinfo(
      channel, name.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* info) {
        auto* c = static_cast<Call*>(arg);
        c->result->status = status;
        // info may be null when the lookup fails; the list is then empty and the status alone
        // tells what happened.
        for (ares_addrinfo_node* n = info ? info->nodes : nullptr; n != nullptr; n = n->ai_next) {
          char text[INET6_ADDRSTRLEN] = {};
          const void* raw = n->ai_family == AF_INET6
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr)
                                : &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr;
          inet_ntop(n->ai_family, raw, text, sizeof text);
          c->result->addresses.emplace_back(text);
        }
        // The resolver may put the addresses in an order of its own, so they are sorted as text to
        // compare with a fixed list.
        std::ranges::sort(c->result->addresses);
        if (info != nullptr) ares_freeaddrinfo(info);
        *c->done = true;
      },
      &call);
  // Drives the lookup on this thread: ares_fds names the sockets to watch, ares_timeout limits the
  // wait to the next query timeout, and ares_process handles what is ready or has expired. A count
  // of 0 means that c-ares has nothing left to wait for.
  while (!done) {
    fd_set readers, writers;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    const int count = ares_fds(channel, &readers, &writers);
    if (count == 0) break;
    timeval wait{};
    timeval* limit = ares_timeout(channel, nullptr, &wait);
    select(count, &readers, &writers, nullptr, limit);
    ares_process(channel, &readers, &writers);
  }
  ares_destroy(channel);
  return result;
}

class DnsServerTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, as the library has to be initialised before a channel
  // is made.
  static void SetUpTestSuite() { ASSERT_EQ(ares_library_init(ARES_LIB_INIT_ALL), ARES_SUCCESS); }
};

TEST_F(DnsServerTest, AnswersFromTheTableOverUdpAndTcp) {
  std::vector<std::string> listens = {"127.0.0.1", "::1"};
  for (const std::string& listen : listens) {
    // A new server for each listen address starts with an empty query log, so the counts below
    // cover one address and both transports.
    DnsServer server(listen);
    EXPECT_NE(server.Port(), 0);
    server.Add("both.test", "127.0.0.7");
    server.Add("Both.Test.", "::1");
    server.Add("v4.test", "127.0.0.8");
    server.Add("v4.test", "127.0.0.9");
    for (bool overTcp : {false, true}) {
      SCOPED_TRACE(listen + (overTcp ? " tcp" : " udp"));
      // Asked in a third spelling, while the two records were added as "both.test" and
      // "Both.Test."; all three must meet in one entry.
      Resolved both = resolve(server, "BOTH.test", AF_UNSPEC, overTcp);
      EXPECT_EQ(both.status, ARES_SUCCESS);
      EXPECT_EQ(both.addresses, (std::vector<std::string>{"127.0.0.7", "::1"}));
      Resolved v4 = resolve(server, "v4.test", AF_INET, overTcp);
      EXPECT_EQ(v4.status, ARES_SUCCESS);
      EXPECT_EQ(v4.addresses, (std::vector<std::string>{"127.0.0.8", "127.0.0.9"}));
      // A known name without an address of the family: no data, not "no such name".
      EXPECT_EQ(resolve(server, "v4.test", AF_INET6, overTcp).status, ARES_ENODATA);
      EXPECT_EQ(resolve(server, "nowhere.test", AF_UNSPEC, overTcp).status, ARES_ENOTFOUND);
    }
    EXPECT_EQ(server.QueriesFor("both.test."), 4);  // A and AAAA, twice
    // One A and one AAAA lookup on each of two transports: 2 * 2 = 4.
    EXPECT_EQ(server.QueriesFor("v4.test"), 4);
    // At least one query for each transport; whether the resolver also asks for the second type
    // after "no such name" is left open.
    EXPECT_GE(server.QueriesFor("nowhere.test"), 2);
    EXPECT_EQ(server.QueriesFor("other.test"), 0);
    EXPECT_EQ(server.QueryCount(), static_cast<int>(server.Queries().size()));
    const auto queries = server.Queries();
    EXPECT_NE(std::ranges::find(queries, "v4.test AAAA"), queries.end());
    EXPECT_NE(std::ranges::find(queries, "both.test A"), queries.end());
  }
}

// An answer too long for a UDP datagram is sent truncated, and the resolver
// gets it whole over TCP.
TEST_F(DnsServerTest, LongAnswerGoesOverTcp) {
  DnsServer server;
  std::vector<std::string> expected;
  // At 16 bytes a record, 60 of them take 960 bytes, well over the 512 the server sends over UDP.
  for (int i = 1; i <= 60; ++i) {
    server.Add("many.test", "127.0.1." + std::to_string(i));
    expected.push_back("127.0.1." + std::to_string(i));
  }
  std::ranges::sort(expected);
  Resolved r = resolve(server, "many.test", AF_INET);
  EXPECT_EQ(r.status, ARES_SUCCESS);
  EXPECT_EQ(r.addresses, expected);
  EXPECT_EQ(server.QueriesFor("many.test"), 2);  // once truncated, once whole
}

// Port 53 of another loopback address, where /etc/resolv.conf can name it.
TEST_F(DnsServerTest, ServesOnPort53AsRoot) {
  VELCTL_NEEDS(::geteuid() == 0, "port 53 needs root");
  // owned keeps the server running until the test ends; the reference below is just for shorter
  // calls.
  auto owned = testsupport::DnsServerOnPort53();
  DnsServer& server = *owned;
  EXPECT_EQ(server.Port(), 53);
  EXPECT_TRUE(server.Address().starts_with("127.53.")) << server.Address();
  server.Add("root.test", "127.0.0.5");
  Resolved r = resolve(server, "root.test", AF_INET);
  EXPECT_EQ(r.status, ARES_SUCCESS);
  EXPECT_EQ(r.addresses, std::vector<std::string>{"127.0.0.5"});
}

TEST_F(DnsServerTest, RefusesWhatItCannotServe) {
  // The constructor takes literals and looks no name up, so even "localhost" is refused.
  EXPECT_THROW(DnsServer("localhost"), std::runtime_error);
  DnsServer first;
  // A fixed port gets no second try, so the failed bind is thrown straight away. first must still
  // be alive here to hold the port.
  EXPECT_THROW(DnsServer(first.Address(), first.Port()), std::runtime_error);  // taken
  EXPECT_THROW(first.Add("x.test", "not-an-address"), std::invalid_argument);
}

}  // namespace
