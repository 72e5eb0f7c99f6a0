// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A small DNS server for tests of name resolution: answers A and AAAA
// queries from a table over UDP and TCP on a loopback address, and counts
// what it was asked, so that a test can show a name was (or was not) looked
// up through DNS.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Serves on a thread of its own from construction until destruction.
//
// A name of the table gets its A records (the IPv4 addresses added for it)
// or its AAAA records (the IPv6 ones); any other type of query for it gets an
// empty answer (NOERROR), as a real zone would. A name not in the table gets
// NXDOMAIN. Names compare without regard to case or a final dot. A query the
// server cannot parse is answered with FORMERR when it has an ID to echo.
class DnsServer {
 public:
  // Listens on `address` (an IPv4 or IPv6 literal; tests keep to loopback)
  // at `port` for UDP and TCP. Port 0 takes a port free for both; port 53
  // needs root or CAP_NET_BIND_SERVICE. Throws std::runtime_error when the
  // address cannot be bound.
  explicit DnsServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~DnsServer();  // stops serving and joins the thread
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // Adds a record: an A record for an IPv4 `address`, AAAA for IPv6; a name
  // may have several of each. Throws std::invalid_argument when `address`
  // is not an IP literal. Safe while serving.
  void Add(const std::string& name, const std::string& address);

  // Every query received, over either transport, as "name TYPE" (the name
  // in lower case without a final dot; TYPE as "A", "AAAA" or the number).
  std::vector<std::string> Queries() const;
  // How many queries asked about `name`, whatever their type.
  int QueriesFor(const std::string& name) const;
  // How many queries in all.
  int QueryCount() const;

 private:
  struct State;
  std::string address_;
  uint16_t port_ = 0;
  std::unique_ptr<State> state_;
};

// A server on port 53, the only port /etc/resolv.conf can name, at a loopback
// address of its own (127.53.x.y, drawn at random and drawn again when taken),
// so that tests running at the same time do not meet. Needs root.
std::unique_ptr<DnsServer> DnsServerOnPort53();

}  // namespace testsupport
