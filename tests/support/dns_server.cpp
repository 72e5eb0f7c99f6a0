// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "support/dns_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace testsupport {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kClassIN = 1;
constexpr uint8_t kFormErr = 1;
constexpr uint8_t kNXDomain = 3;
constexpr uint8_t kNotImp = 4;
constexpr uint8_t kRefused = 5;
// The largest answer a UDP client must take without EDNS; a longer one is
// sent truncated (TC), so that the client asks again over TCP.
constexpr size_t kUdpLimit = 512;

// Makes a co_await put its failure in ec instead of throwing, so that the serving loops can tell a
// cancelled operation from an error to pass over. ec must outlive the await.
auto noThrow(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Reads a big-endian value; the caller has to make sure that at + 1 lies inside s. The inner casts
// keep bytes from 0x80 up from being sign-extended: 0x81 0x05 gives 0x8105.
uint16_t get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// The one form of a name that Add, Answer and QueriesFor all compare, so a record added as
// "Both.Test." is found for "both.test". The lambda takes an unsigned char because std::tolower is
// undefined for other negative values.
std::string normalise(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string out(name);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string typeName(uint16_t type) {
  if (type == kTypeA) return "A";
  if (type == kTypeAAAA) return "AAAA";
  return std::to_string(type);
}

}  // namespace

// Shared by the serving thread and the test's own. mu guards records and queries, which Answer
// uses on the serving thread while Add and the counters run on the caller's. The sockets need no
// lock: the constructor uses them before the thread starts, the coroutines afterwards. io comes
// first because the sockets are built on it and must be destroyed before it.
struct DnsServer::State {
  asio::io_context io;
  udp::socket udpSocket{io};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mu;
  std::map<std::string, std::vector<asio::ip::address>> records;
  std::vector<std::string> queries;

  // The answer to `query`, or nothing when it deserves none (too short to
  // carry an ID, or itself an answer).
  std::string Answer(std::string_view query, bool overUdp);

  awaitable<void> ServeUdp();
  awaitable<void> Accept();
  awaitable<void> ServeTcp(tcp::socket socket);
};

// Does no network work itself, so both transports share it; an empty string tells the caller to
// send nothing. The first 12 bytes are the fixed header, which the size check makes readable for
// the code below.
std::string DnsServer::State::Answer(std::string_view query, bool overUdp) {
  if (query.size() < 12) return "";
  const uint16_t flags = get16(query, 2);
  if (flags & 0x8000) return "";
  const uint16_t opcode = (flags >> 11) & 0xf;

  auto reply = [&](uint8_t rcode, std::string_view question, const std::vector<std::string>& answers) {
    std::string out(query.substr(0, 2));
    // QR, the query's opcode, AA, the query's RD, RA.
    put16(out, static_cast<uint16_t>(0x8000 | opcode << 11 | 0x0400 | (flags & 0x0100) | 0x0080 | rcode));
    put16(out, question.empty() ? 0 : 1);
    put16(out, static_cast<uint16_t>(answers.size()));
    put16(out, 0);
    put16(out, 0);
    out += question;
    for (const std::string& a : answers) out += a;
    // Cuts back to the header and question and zeroes the answer count, so that no record is sent
    // in part. For 60 A records of "many.test" the reply is 12 + 15 + 60 * 16 = 987 bytes and goes
    // out as 27.
    if (overUdp && out.size() > kUdpLimit) {
      out.resize(12 + question.size());
      out[2] = static_cast<char>(out[2] | 0x02);  // TC
      out[6] = out[7] = 0;
    }
    return out;
  };

  if (opcode != 0) return reply(kNotImp, "", {});
  if (get16(query, 4) != 1) return reply(kFormErr, "", {});

  // The question's name: labels up to the root label, never compressed in a query.
  std::string name;
  size_t at = 12;
  for (;;) {
    if (at >= query.size()) return reply(kFormErr, "", {});
    const auto length = static_cast<uint8_t>(query[at]);
    if (length == 0) break;
    // Stops a label from running past the message before substr reads it. With at = 12 and a
    // length of 4, the label is bytes 13 to 16 and at moves on to 17.
    if (length > 63 || at + 1 + length > query.size() || at + 1 + length - 12 > 255) return reply(kFormErr, "", {});
    if (!name.empty()) name += '.';
    name.append(query.substr(at + 1, length));
    at += 1 + length;
  }
  at += 1;
  if (at + 4 > query.size()) return reply(kFormErr, "", {});
  const uint16_t type = get16(query, at);
  const uint16_t qclass = get16(query, at + 2);
  // Echoes the question's bytes as they came, in the client's own spelling; only the copy in name
  // is put in lower case for the lookup.
  const std::string_view question = query.substr(12, at + 4 - 12);
  name = normalise(name);

  std::vector<asio::ip::address> addresses;
  bool known = false;
  {
    // Held just to log the query and copy the addresses, so Add is not kept waiting while the
    // reply is built. Logging comes before the class and name checks, so refused and unknown names
    // are counted too.
    std::lock_guard lock(mu);
    queries.push_back(name + " " + typeName(type));
    if (auto it = records.find(name); it != records.end()) {
      known = true;
      addresses = it->second;
    }
  }
  if (qclass != kClassIN) return reply(kRefused, question, {});
  if (!known) return reply(kNXDomain, question, {});

  std::vector<std::string> answers;
  for (const asio::ip::address& address : addresses) {
    // For a type other than A and AAAA nothing passes, which leaves an empty answer with code 0:
    // the name exists but has no such record.
    if (!((type == kTypeA && address.is_v4()) || (type == kTypeAAAA && address.is_v6()))) continue;
    std::string rr;
    // The two top bits mark a compression pointer and 12 is the offset just after the header, so
    // each record names its owner in two bytes.
    put16(rr, 0xc000 | 12);  // the question's name
    put16(rr, type);
    put16(rr, kClassIN);
    // The TTL field has 32 bits: this is its high half, the next line its low half.
    put16(rr, 0);
    put16(rr, 60);  // TTL
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      put16(rr, static_cast<uint16_t>(bytes.size()));
      rr.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      const auto bytes = address.to_v6().to_bytes();
      put16(rr, static_cast<uint16_t>(bytes.size()));
      rr.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    answers.push_back(std::move(rr));
  }
  return reply(0, question, answers);
}

// Handles one datagram at a time, so the one buffer serves them all; it is large enough for the
// longest UDP payload. A failed send is passed over, and the next receive starts with a fresh ec.
awaitable<void> DnsServer::State::ServeUdp() {
  std::array<char, 65536> buffer;
  for (;;) {
    udp::endpoint from;
    error_code ec;
    const size_t n = co_await udpSocket.async_receive_from(asio::buffer(buffer), from, noThrow(ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // e.g. an ICMP error for an earlier answer
    const std::string answer = Answer(std::string_view(buffer.data(), n), true);
    if (!answer.empty()) co_await udpSocket.async_send_to(asio::buffer(answer), from, noThrow(ec));
  }
}

awaitable<void> DnsServer::State::Accept() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(noThrow(ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // A coroutine for each connection lets a client keep its own open without holding up the
    // others. They all run on the single thread inside io.run().
    asio::co_spawn(io, ServeTcp(std::move(socket)), asio::detached);
  }
}

// Messages over TCP carry a two-byte length; a connection may carry several.
awaitable<void> DnsServer::State::ServeTcp(tcp::socket socket) {
  for (;;) {
    error_code ec;
    std::array<char, 2> prefix;
    co_await asio::async_read(socket, asio::buffer(prefix), noThrow(ec));
    if (ec) co_return;
    // The string is sized by the prefix and async_read fills it whole or fails: 0x00 0x1d asks for
    // 29 bytes. A length of 0 gives an empty query, for which Answer returns nothing.
    std::string query(get16(std::string_view(prefix.data(), 2), 0), '\0');
    co_await asio::async_read(socket, asio::buffer(query), noThrow(ec));
    if (ec) co_return;
    const std::string answer = Answer(query, false);
    // Returning destroys the socket, which closes the connection.
    if (answer.empty()) co_return;
    std::string framed;
    put16(framed, static_cast<uint16_t>(answer.size()));
    framed += answer;
    co_await asio::async_write(socket, asio::buffer(framed), noThrow(ec));
    if (ec) co_return;
  }
}

// Binds both transports before the thread starts, so a failure reaches the caller as an exception
// with no thread left to join.
DnsServer::DnsServer(const std::string& address, uint16_t port) : state_(std::make_unique<State>()) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("not an IP address: " + address);
  address_ = ip.to_string();

  // With port 0 the UDP socket's port must also be free for TCP; another
  // program may hold it there, so a few ports are tried.
  for (int attempt = 0;; ++attempt) {
    State& s = *state_;
    // Assigning new sockets closes those of a failed attempt, which gives the UDP port back and
    // lets open() start afresh.
    s.udpSocket = udp::socket(s.io);
    s.acceptor = tcp::acceptor(s.io);
    s.udpSocket.open(ip.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) s.udpSocket.bind({ip, port}, ec);
    if (ec) throw std::runtime_error("dns server: cannot bind udp " + address + ":" + std::to_string(port) + ": " + ec.message());
    // With port 0 the system chose the port in bind, so it is read back to ask TCP for the same
    // one.
    const uint16_t bound = s.udpSocket.local_endpoint().port();
    s.acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), ec);
    // A server started again on the same fixed port must not wait for the
    // previous one's connections to leave TIME_WAIT.
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind({ip, bound}, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      port_ = bound;
      break;
    }
    // A fixed port fails at once, as another try would ask for the same one. With port 0, attempts
    // 0 to 20 make 21 tries.
    if (port != 0 || attempt == 20) {
      throw std::runtime_error("dns server: cannot listen on tcp " + address + ":" + std::to_string(bound) + ": " +
                               ec.message());
    }
  }

  State* s = state_.get();
  // Both coroutines are queued before run() is called, because run() returns as soon as it has no
  // work.
  asio::co_spawn(s->io, s->ServeUdp(), asio::detached);
  asio::co_spawn(s->io, s->Accept(), asio::detached);
  s->thread = std::thread([s] { s->io.run(); });
}

// stop() makes run() return with operations still pending; their coroutines are destroyed along
// with io. The join must come before state_ is released, since the thread works on it.
DnsServer::~DnsServer() {
  state_->io.stop();
  state_->thread.join();
}

void DnsServer::Add(const std::string& name, const std::string& address) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) throw std::invalid_argument("not an IP address: " + address);
  // Taken after the address has been parsed, so a bad literal changes nothing. The same address
  // added twice is kept twice.
  std::lock_guard lock(state_->mu);
  state_->records[normalise(name)].push_back(ip);
}

std::vector<std::string> DnsServer::Queries() const {
  std::lock_guard lock(state_->mu);
  return state_->queries;
}

int DnsServer::QueriesFor(const std::string& name) const {
  const std::string wanted = normalise(name);
  std::lock_guard lock(state_->mu);
  return static_cast<int>(std::ranges::count_if(state_->queries, [&](const std::string& q) {
    // The type is the word after the last space: "both.test AAAA" is compared as "both.test".
    return q.substr(0, q.rfind(' ')) == wanted;
  }));
}

int DnsServer::QueryCount() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->queries.size());
}

std::unique_ptr<DnsServer> DnsServerOnPort53() {
  std::random_device seed;
  std::uniform_int_distribution<int> byte(1, 254);
  for (int attempt = 0;; ++attempt) {
    const std::string address = "127.53." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed));
    try {
      return std::make_unique<DnsServer>(address, 53);
    } catch (const std::runtime_error&) {
      // After 21 addresses the last error goes to the caller, so a lack of rights for port 53 ends
      // the loop too.
      if (attempt == 20) throw;
    }
  }
}

}  // namespace testsupport
