// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A small Kubernetes API server for tests: pod listing with label and field
// selectors, single pod reads and the discovery documents kubectl asks for,
// and the pods/portforward sub-resource upgraded to SPDY/3.1, whose streams
// are carried to local TCP ports. HTTP or HTTPS, optionally requiring a
// bearer token.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

namespace kubetest {

struct FakePod {
  std::string name;
  std::string namespaceName;
  std::string phase = "Running";
  std::map<std::string, std::string> labels;
};

struct FakeOptions {
  std::string token;    // required bearer token; empty accepts any request
  std::string certPem;  // server certificate and key: HTTPS when set
  std::string keyPem;
  std::string clientCaPem;  // with HTTPS: require a client certificate issued by this authority
  std::map<uint16_t, uint16_t> forwardTo;  // pod port -> local port on 127.0.0.1
  // Once the client has sent this many data bytes over a portforward
  // connection (0: never), stop reading it and send PING frames as fast as
  // it takes them instead (at most 8 million, for at most 30 seconds).
  size_t floodPingsAfter = 0;
  // When set, the error stream of every forwarded connection is never
  // answered, and its data stream is answered and sent this many bytes at
  // once (for at most 30 seconds), which nobody can take yet.
  size_t floodDataBeforeReply = 0;
  // What becomes of a pod listing's connection once answered: kept for the
  // next request, closed with "Connection: close", or closed without a word
  // (as a server whose idle limit ends it just then).
  enum class AfterListing { keep, closeSaid, closeSilently };
  AfterListing afterListing = AfterListing::keep;
  // Pod listing answers (FailListing's included) go gzip-compressed to a
  // client that accepts gzip, as the API server sends large ones.
  bool gzipListing = false;
  // Port-forward upgrades to SPDY are refused (400, as by a hop in front of
  // the server that passes no SPDY), and a WebSocket upgrade of the same path
  // is read and never answered.
  bool refuseSpdy = false;
};

// A request as the server received it: the header names as the client
// spelt them, in its order.
struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of every header called `name` (case-insensitive), in order.
  std::vector<std::string> Values(std::string_view name) const;
  // "Name: value" of every header whose name starts with `prefix` (case-insensitive).
  std::vector<std::string> Lines(std::string_view prefix) const;
};

// The gzip form of `text`, in one member.
std::string Gzip(std::string_view text);

class FakeApiServer {
 public:
  explicit FakeApiServer(FakeOptions options);
  ~FakeApiServer();

  uint16_t Port() const { return port_; }
  std::string URL() const;
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

  void AddPod(FakePod pod);
  // Answers every pod listing with this status and body (a failure, or a
  // listing of its own).
  void FailListing(int status, std::string body);
  // Stops serving as a stopped process would: connections stay open and
  // nothing is read or answered any more, pings included.
  void Freeze();

  // What the server saw, for assertions.
  std::vector<std::string> ListTargets();     // request targets of pod listings
  std::vector<std::string> ForwardedPods();   // "namespace/name" of each portforward upgrade
  std::vector<std::string> StreamHeaders();   // "type port requestid" of each stream opened
  std::vector<std::string> Authorizations();  // Authorization header of every request
  std::vector<std::string> ClientSubjects();  // common name of each TLS client's certificate
  std::vector<SeenRequest> Requests();        // every request, in order of arrival

 private:
  friend struct FakeAccess;

  FakeOptions options_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;

  std::mutex freezeMu_;
  std::condition_variable thawed_;
  bool frozen_ = false;

  std::mutex mu_;
  std::vector<FakePod> pods_;
  int listStatus_ = 0;
  std::string listBody_;
  std::vector<std::string> listTargets_;
  std::vector<std::string> forwardedPods_;
  std::vector<std::string> streamHeaders_;
  std::vector<std::string> authorizations_;
  std::vector<std::string> clientSubjects_;
  std::vector<SeenRequest> requests_;
};

// A TCP server on 127.0.0.1 that echoes what it reads, for the far end of a
// forward.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A TCP server on 127.0.0.1 that writes `size` bytes to every connection as
// fast as it is read (byte i is SourceByte(i)), then closes it.
class SourceServer {
 public:
  explicit SourceServer(size_t size);
  ~SourceServer();
  uint16_t Port() const { return port_; }
  static char SourceByte(size_t i) { return static_cast<char>(i * 7 + i / 4093); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kubetest
