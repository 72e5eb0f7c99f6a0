// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_body.h"
#include "support/files.h"
#include "support/requirements.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using local = asio::local::stream_protocol;

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string apiVersion;  // API-Version header, left out when empty
};

// A daemon stand-in on a Unix socket: answers each request through the
// handler and records the request targets.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::function<Reply(const std::string& target)> handler) : handler_(std::move(handler)) {
    path_ = (dir_ / "docker.sock").string();
    acceptor_.open();
    acceptor_.bind(local::endpoint(path_));
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    stopping_ = true;
    local::socket wake(io_);
    boost::system::error_code ec;
    wake.connect(local::endpoint(path_), ec);
    thread_.join();
  }

  std::string Host() const { return "unix://" + path_; }
  std::vector<std::string> Targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void serve() {
    for (;;) {
      local::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      std::string target(request.target());
      {
        std::lock_guard lock(mu_);
        targets_.push_back(target);
      }
      Reply reply = handler_(target);
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
      if (!reply.apiVersion.empty()) response.set("Api-Version", reply.apiVersion);
      response.body() = reply.body;
      response.prepare_payload();
      http::write(socket, response, ec);
    }
  }

  std::function<Reply(const std::string&)> handler_;
  testsupport::TempDir tmp_{"docker_test"};
  fs::path dir_ = tmp_.Path();
  std::string path_;
  asio::io_context io_;
  local::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> targets_;
};

// The Host header names the daemon as HTTP writes an authority: an IPv6
// address in brackets. A one-request stand-in on TCP records it.
TEST(DockerClient, NamesAnIPv6DaemonInBracketsInTheHostHeader) {
  struct Case {
    std::string address;  // to listen on
    std::string host;     // DOCKER_HOST without the port
  } cases[] = {{"::1", "tcp://[::1]"}, {"127.0.0.1", "tcp://127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(c.address), 0);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec && c.address == "::1") {  // no IPv6 loopback here: CI must have one
      if (testsupport::MissingToolFails()) ADD_FAILURE() << "no IPv6 loopback address: " << ec.message();
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    std::string seenHost;
    std::thread daemon([&] {
      asio::ip::tcp::socket socket(io);
      boost::system::error_code e;
      acceptor.accept(socket, e);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      if (!e) http::read(socket, buffer, request, e);
      if (e) return;
      seenHost = std::string(request[http::field::host]);
      http::response<http::string_body> response{http::status::ok, 11};
      response.set("Api-Version", "1.41");
      response.body() = "OK";
      response.prepare_payload();
      http::write(socket, response, e);
    });
    docker::Environment env;
    env.host = c.host + ":" + port;
    auto client = docker::NewClient(env);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    auto version = (*client)->APIVersion();
    daemon.join();
    ASSERT_TRUE(version.has_value()) << version.error().Message();
    EXPECT_EQ(seenHost, c.host.substr(std::string_view("tcp://").size()) + ":" + port);
  }
}

const std::string kManagerFilter = "filters=%7B%22role%22%3A%5B%22manager%22%5D%7D";

TEST(DockerClient, NegotiatesTheLowerVersionOnce) {
  struct Case {
    std::string daemonVersion;  // the ping's API-Version header
    std::string envVersion;     // DOCKER_API_VERSION
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases = {
      {"1.30", "", {"/_ping", "/v1.30/nodes?" + kManagerFilter, "/v1.30/nodes?" + kManagerFilter}},
      {"1.45", "", {"/_ping", "/v1.41/nodes?" + kManagerFilter, "/v1.41/nodes?" + kManagerFilter}},
      // Numeric order, not text order: 1.9 is older than 1.41.
      {"1.9", "", {"/_ping", "/v1.9/nodes?" + kManagerFilter, "/v1.9/nodes?" + kManagerFilter}},
      {"", "", {"/_ping", "/v1.24/nodes?" + kManagerFilter, "/v1.24/nodes?" + kManagerFilter}},
      {"1.41", "1.38", {"/v1.38/nodes?" + kManagerFilter, "/v1.38/nodes?" + kManagerFilter}},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon([&](const std::string& target) {
      if (target == "/_ping") return Reply{200, "OK", "text/plain", c.daemonVersion};
      return Reply{200, "[]"};
    });
    docker::Environment env;
    env.host = daemon.Host();
    env.apiVersion = c.envVersion;
    auto client = docker::NewClient(env);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    for (int i = 0; i < 2; ++i) {
      auto nodes = (*client)->NodeList("manager");
      ASSERT_TRUE(nodes.has_value()) << nodes.error().Message();
      EXPECT_TRUE(nodes->empty());
    }
    EXPECT_EQ(daemon.Targets(), c.targets) << c.daemonVersion << " " << c.envVersion;
  }
}

TEST(DockerClient, SendsTheRoleFilterEncodedAndReadsTheNodes) {
  const std::string answer = R"([
    {"ID":"n1","Spec":{"Role":"manager","Availability":"active","Labels":{}},
     "Description":{"Hostname":"alpha","Platform":{"OS":"linux"}},
     "Status":{"State":"ready","Addr":"10.0.0.1"},"ManagerStatus":{"Leader":true,"Reachability":"reachable","Addr":"10.0.0.1:2377"}},
    {"ID":"n2","Spec":{"Role":"worker","Availability":"drain"},"Description":{"Hostname":"beta"},
     "Status":{"State":"down","Addr":"10.0.0.2"}}
  ])";
  FakeDaemon daemon([&](const std::string& target) {
    if (target == "/_ping") return Reply{200, "OK", "text/plain", "1.41"};
    return Reply{200, answer};
  });
  docker::Environment env;
  env.host = daemon.Host();
  auto client = docker::NewClient(env);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  for (const char* role : {"manager", "", "a b&c"}) {
    auto nodes = (*client)->NodeList(role);
    ASSERT_TRUE(nodes.has_value()) << nodes.error().Message();
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0], "n1");
    EXPECT_EQ((*nodes)[1], "n2");
  }
  EXPECT_THAT(daemon.Targets(), ElementsAre("/_ping", "/v1.41/nodes?" + kManagerFilter,
                                            "/v1.41/nodes?filters=%7B%22role%22%3A%5B%22%22%5D%7D",
                                            "/v1.41/nodes?filters=%7B%22role%22%3A%5B%22a+b%26c%22%5D%7D"));
}

TEST(DockerClient, ReportsTheDaemonsErrorsInItsWords) {
  struct Case {
    Reply reply;
    std::string error;
    bool whole = false;  // the error is exactly this, not only its start
  };
  // Error bodies past the read limit: the start is read, the rest is not.
  const std::string pad(size_t{1} << 20, 'x');
  const std::vector<Case> cases = {
      {{500, R"({"message":"cut short","pad":")" + pad + "\"}"}, "Error response from daemon: cut short", true},
      {{500, pad, "text/plain"}, "Error response from daemon: " + pad.substr(0, base::kMaxErrorBody) + "...", true},
      {{500, R"({"message":"Invalid role filter: 'bogus'"})"},
       "Error response from daemon: Invalid role filter: 'bogus'"},
      {{503, "  This node is not a swarm manager.\n", "text/plain"},
       "Error response from daemon: This node is not a swarm manager."},
      {{404, "", ""},
       "Error response from daemon: request returned Not Found for API route and version /v1.41/nodes, check if the "
       "server supports the requested API version"},
      {{200, "{not json"}, "unable to decode node list: "},
      {{200, R"({"ID":"n1"})"}, "unable to decode node list: not a JSON array"},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon([&](const std::string& target) {
      if (target == "/_ping") return Reply{200, "OK", "text/plain", "1.41"};
      return c.reply;
    });
    docker::Environment env;
    env.host = daemon.Host();
    auto client = docker::NewClient(env);
    ASSERT_TRUE(client.has_value());
    auto nodes = (*client)->NodeList("manager");
    ASSERT_FALSE(nodes.has_value()) << c.error;
    EXPECT_THAT(nodes.error().Message(), StartsWith(c.error));
    if (c.whole) {
      EXPECT_EQ(nodes.error().Message().size(), c.error.size());
    }
  }
}

// Only the IDs are kept, read the way a document tree would give them: the
// last of repeated keys, nested "ID" keys ignored, a non-string ID empty.
TEST(DockerClient, DecodesTheIDsOfTheNodes) {
  struct Case {
    std::string body;
    std::vector<std::string> ids;
  } cases[] = {
      {"[]", {}},
      {R"([{"ID":"a","Spec":{"ID":"nested"}},{"Spec":{"ID":"x"}},{"ID":"first","ID":"last"},{"ID":7},{}])",
       {"a", "", "last", "", ""}},
      {R"([{"Description":[{"ID":"in an array"}],"ID":"b"}, {"ID":{"ID":"deep"}}])", {"b", ""}},
  };
  for (const Case& c : cases) {
    auto nodes = docker::DecodeNodeList(c.body);
    ASSERT_TRUE(nodes.has_value()) << c.body << ": " << nodes.error().Message();
    std::vector<std::string> ids;
    for (size_t i = 0; i < nodes->size(); ++i) ids.emplace_back((*nodes)[i]);
    EXPECT_EQ(ids, c.ids) << c.body;
  }
  struct Bad {
    std::string body, error;
  } bad[] = {
      {"", "unable to decode node list: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
           "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"[1, {", "unable to decode node list: [json.exception.parse_error.101] parse error at line 1, column 6: "},
      {"[{}] []", "unable to decode node list: [json.exception.parse_error.101] parse error at line 1, column 6: "},
      {R"({"ID":"n1"})", "unable to decode node list: not a JSON array"},
      {"\"text\"", "unable to decode node list: not a JSON array"},
      {R"([{"ID":"a"}, "b", {"ID":"c"}])", "unable to decode node list: a node is not a JSON object"},
      {R"([{"ID":"a"}, [{"ID":"c"}]])", "unable to decode node list: a node is not a JSON object"},
  };
  for (const Bad& b : bad) {
    auto nodes = docker::DecodeNodeList(b.body);
    ASSERT_FALSE(nodes.has_value()) << b.body;
    EXPECT_THAT(nodes.error().Message(), StartsWith(b.error)) << b.body;
  }
}

TEST(DockerClient, RejectsABadEnvironment) {
  struct Case {
    docker::Environment env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"localhost:2375"}, "unable to parse docker host \"localhost:2375\""},
      {{"ssh://user@host/x"}, "unable to parse docker host \"ssh://user@host/x\": extra path after the host: \"/x\""},
      {{"unix://"}, "unable to parse docker host \"unix://\": no socket path"},
      {{"tcp://:2375"}, "unable to parse docker host \"tcp://:2375\": no host"},
      {{"tcp://h:99999"}, "unable to parse docker host \"tcp://h:99999\": invalid port \"99999\""},
      // TLS asked for: the material must be there.
      {{"tcp://h:2376", "/nonexistent/certs"}, "unable to load the CA certificate \"/nonexistent/certs/ca.pem\": "},
      {{"tcp://h:2376", "", "1", "", "/nonexistent/home"},
       "unable to load the CA certificate \"/nonexistent/home/.docker/ca.pem\": "},
  };
  for (const Case& c : cases) {
    auto client = docker::NewClient(c.env);
    ASSERT_FALSE(client.has_value()) << c.error;
    EXPECT_THAT(client.error().Message(), StartsWith(c.error));
  }

  docker::Environment absent;
  absent.host = "unix:///nonexistent/docker.sock";
  auto client = docker::NewClient(absent);
  ASSERT_TRUE(client.has_value());
  auto nodes = (*client)->NodeList("manager");
  ASSERT_FALSE(nodes.has_value());
  EXPECT_THAT(nodes.error().Message(),
              StartsWith("cannot connect to the Docker daemon at unix:///nonexistent/docker.sock: "));
}

// An ssh:// host's ssh that cannot run, or fails: the error says so, with
// ssh's exit status and the last line it wrote on standard error.
TEST(DockerClient, AFailedSSHIsTheConnectionsError) {
  testsupport::TempDir bin("docker_ssh");
  testsupport::WriteFile(bin.Path() / "ssh",
                         "#!/bin/sh\necho starting >&2\n"
                         "echo 'ssh: Could not resolve hostname manager1: Name or service not known' >&2\nexit 255\n");
  fs::permissions(bin.Path() / "ssh", fs::perms::owner_all);
  testsupport::TempDir empty("docker_nossh");
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  struct Case {
    std::string path;  // PATH, where ssh is looked for
    std::string error;
  } cases[] = {
      {bin.Path().string(),
       "cannot connect to the Docker daemon at ssh://ops@manager1: ssh exited with exit status 255: ssh: Could not "
       "resolve hostname manager1: Name or service not known"},
      {empty.Path().string(),
       "cannot connect to the Docker daemon at ssh://ops@manager1: unable to run ssh: no such file or directory"},
  };
  for (const Case& c : cases) {
    docker::Environment env;
    env.host = "ssh://ops@manager1";
    auto client = docker::NewClient(env);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    ::setenv("PATH", c.path.c_str(), 1);
    auto nodes = (*client)->NodeList("manager");
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(nodes.has_value());
    EXPECT_EQ(nodes.error().Message(), c.error);
  }
}

}  // namespace
