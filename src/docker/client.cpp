// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <charconv>
#include <optional>

#include "base/child_process.h"
#include "base/error_body.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "base/json_events.h"
#include "base/limits.h"
#include "dial/dial.h"
#include "http/escape.h"
#include "http/exchange.h"
#include "tls/client.h"

namespace docker {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Answers larger than this are refused rather than buffered.
constexpr uint64_t kMaxAnswerSize = 64 << 20;

// Docker's version order: dot-separated numbers compared one by one, a
// missing or non-numeric part counting as zero.
bool versionLess(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    long value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return ec == std::errc() && end == part.data() + part.size() ? value : 0;
  };
  while (!a.empty() || !b.empty()) {
    long x = next(a);
    long y = next(b);
    if (x != y) return x < y;
  }
  return false;
}

struct Answer {
  unsigned status = 0;
  std::string reason;
  std::string apiVersion;  // the API-Version header
  std::string contentType;
  std::string body;
  bool cut = false;  // only the start of a body longer than base::kMaxErrorBody was read
};

bool failed(unsigned status) {
  return status < 200 || status >= 400;
}

// Whether a TLS alert from the daemon says that it will not take our client
// certificate. Under TLS 1.3 the daemon judges the certificate after the
// handshake is complete on our side, so the alert comes with a later read.
bool certificateRefused(const boost::system::error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

// The failure to reach the daemon, in words (`reason`, else the error's own).
base::Error transportError(const Endpoint& ep, const boost::system::error_code& ec, std::string_view reason = {}) {
  if (certificateRefused(ec)) {
    return base::Errorf("cannot connect to the Docker daemon at {}: the daemon refused the client certificate: {}",
                        ep.text, ec.message());
  }
  return base::Errorf("cannot connect to the Docker daemon at {}: {}", ep.text,
                      reason.empty() ? ec.message() : std::string(reason));
}

// Sends a GET of `target` on `stream` and reads the answer.
template <class Stream>
base::Result<Answer> exchange(Stream& stream, const Endpoint& ep, const std::string& target, bool wantBody) {
  http::request<http::empty_body> request{http::verb::get, target, 11};
  // A Unix socket has no host name; the daemon ignores this one.
  request.set(http::field::host, ep.kind == Endpoint::Kind::tcp ? base::JoinHostPort(ep.host, ep.port) : "docker");
  request.set(http::field::user_agent, "velctl");
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  if (auto failure = httputil::WriteRequest(stream, request)) {
    if (stream.NativeTls() != nullptr) {
      // A daemon refusing our certificate sends its alert and closes; the
      // reset can fail the write while the alert waits to be read.
      http::response_parser<http::empty_body> ignored;
      if (auto alert = httputil::ReadResponseHeader(stream, buffer, ignored);
          alert && certificateRefused(alert->code)) {
        return base::Fail(transportError(ep, alert->code));
      }
    }
    return base::Fail(transportError(ep, failure->code));
  }

  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerSize);
  auto readFailed = [&](const httputil::Failure& failure) {
    if (certificateRefused(failure.code)) return base::Fail(transportError(ep, failure.code));
    return base::Fail(base::Errorf("unable to read the Docker daemon's answer: {}", failure.reason));
  };
  if (auto failure = httputil::ReadResponseHeader(stream, buffer, parser)) return readFailed(*failure);
  // An error answer is read only as far as its message can go, and so is an
  // answer whose body is not wanted.
  bool cut = false;
  if (failed(parser.get().result_int()) || !wantBody) {
    auto read = httputil::ReadErrorBody(stream, buffer, parser);
    if (!read) return readFailed(read.error());
    cut = *read == httputil::Cut::yes;
  } else if (auto failure = httputil::ReadBody(stream, buffer, parser)) {
    return readFailed(*failure);
  }
  auto& response = parser.get();
  Answer answer;
  answer.status = response.result_int();
  answer.reason = std::string(response.reason());
  answer.apiVersion = std::string(response["API-Version"]);
  answer.contentType = std::string(response[http::field::content_type]);
  answer.body = std::move(response.body());  // moved: a listing may be tens of MiB
  answer.cut = cut;
  return answer;
}

class EngineClient final : public Client {
 public:
  EngineClient(Endpoint ep, std::shared_ptr<asio::ssl::context> tls, std::optional<dial::ProxyURL> proxy,
               std::string version)
      : ep_(std::move(ep)), tls_(std::move(tls)), proxy_(std::move(proxy)), version_(std::move(version)) {}

  base::Result<NodeIDs> NodeList(std::string_view role) override;
  base::Result<std::string> APIVersion() override;

 private:
  // `wantBody` false: the status and headers are used, and only the start of
  // the body is read.
  base::Result<Answer> get(const std::string& path, bool wantBody = true);
  template <class Lower>
  base::Result<Answer> over(dial::TlsOrPlain<Lower>& stream, const std::string& target, bool wantBody);
  base::Result<Answer> overSSH(asio::io_context& io, const std::string& target, bool wantBody);

  Endpoint ep_;
  // Every connection keeps these settings for as long as its session.
  std::shared_ptr<asio::ssl::context> tls_;
  // The proxy the environment names for the daemon's address, as the Docker
  // command line goes.
  std::optional<dial::ProxyURL> proxy_;
  std::string version_;  // empty until negotiated
};

// The exchange on a connected stream, inside TLS when the daemon speaks it.
template <class Lower>
base::Result<Answer> EngineClient::over(dial::TlsOrPlain<Lower>& stream, const std::string& target, bool wantBody) {
  if (!tls_) return exchange(stream, ep_, target, wantBody);
  // Over a Unix socket the daemon has no name to check.
  const std::string peer = ep_.kind == Endpoint::Kind::tcp ? ep_.host : std::string();
  if (auto failed = stream.Handshake(tls_, peer, base::limits::kTlsHandshake, "the TLS handshake")) {
    if (certificateRefused(failed->code)) return base::Fail(transportError(ep_, failed->code));
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text, failed->reason));
  }
  auto answer = exchange(stream, ep_, target, wantBody);
  // The answer is complete; a peer that just closes is fine. When the body
  // was not read to its end the connection is dropped instead.
  if (!answer || !answer->cut) stream.ShutdownTls();
  return answer;
}

// The exchange over the standard input and output of ssh running `docker
// system dial-stdio` on the host: one run for each connection, as the Docker
// command line dials. ssh gives up a connection that does not come up on its
// own (ConnectTimeout); the response headers are waited for within their
// limit as on a socket.
base::Result<Answer> EngineClient::overSSH(asio::io_context& io, const std::string& target, bool wantBody) {
  auto child = base::ChildProcess::Start({.argv = SSHCommand(ep_.ssh),
                                          .input = base::ChildInput::socket,
                                          .output = base::ChildOutput::socket,
                                          .errors = base::ChildErrors::lastLine});
  if (!child) {
    const bool pipe = child.error().step == base::ChildProcess::Step::pipe;
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}: {}", ep_.text,
                                   pipe ? "unable to create a socket pair for ssh" : "unable to run ssh",
                                   base::ErrnoText(child.error().err)));
  }
  // The stream is closed before ssh is ended.
  auto answer = [&]() -> base::Result<Answer> {
    // The socket that is ssh's standard input and output, owned by the loop
    // from here on: closed (by the limits too) as a Unix socket is.
    dial::TlsOrPlain<asio::local::stream_protocol::socket> stream(io);
    boost::system::error_code ec;
    static_cast<void>(stream.next_layer().assign(asio::local::stream_protocol(), child->Socket(), ec));
    if (ec) return base::Fail(transportError(ep_, ec));  // the child still owns its socket
    static_cast<void>(child->ReleaseSocket());
    return over(stream, target, wantBody);
  }();
  // With its input closed, ssh ends once the remote command has; one that
  // lingers is killed.
  const int status = child->End(base::limits::kChildEndGrace.Length());
  if (!answer && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    // What ssh, or the remote command, said says more than the closed stream.
    std::string reason = "ssh exited with " + base::ExitText(status);
    if (const std::string line = child->LastErrorLine(); !line.empty()) reason += ": " + line;
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text, reason));
  }
  return answer;
}

base::Result<Answer> EngineClient::get(const std::string& path, bool wantBody) {
  const std::string target = ep_.basePath + path;
  asio::io_context io;
  if (ep_.kind == Endpoint::Kind::ssh) return overSSH(io, target, wantBody);
  if (ep_.kind == Endpoint::Kind::unixSocket) {
    dial::TlsOrPlain<asio::local::stream_protocol::socket> stream(io);
    if (auto failed = dial::ConnectLocal(stream.next_layer(), ep_.path, base::limits::kConnect)) {
      return base::Fail(transportError(ep_, failed->code, failed->reason));
    }
    return over(stream, target, wantBody);
  }
  // An https proxy is verified with the daemon's authority (the system's for
  // a daemon without TLS).
  dial::Stream stream(io);
  if (auto failed = dial::Connect(stream.next_layer(), ep_.host, ep_.port, base::limits::kConnect, proxy_, tls_)) {
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text, failed->reason));
  }
  return over(stream, target, wantBody);
}

base::Result<std::string> EngineClient::APIVersion() {
  if (!version_.empty()) return version_;
  auto ping = get("/_ping", /*wantBody=*/false);  // only the version header counts
  if (!ping) return base::Fail(ping.error());
  // A daemon from before version headers speaks the fallback version; an
  // error status still carries the header when the daemon knows it.
  std::string daemon = ping->apiVersion.empty() ? std::string(kFallbackAPIVersion) : ping->apiVersion;
  version_ = versionLess(daemon, kMaxAPIVersion) ? daemon : std::string(kMaxAPIVersion);
  return version_;
}

// The daemon's error, told in its own words.
base::Error daemonError(const Answer& answer, const std::string& route) {
  if (answer.body.empty()) {
    return base::Errorf(
        "Error response from daemon: request returned {} for API route and version {}, check if the server supports "
        "the requested API version",
        answer.reason.empty() ? std::to_string(answer.status) : answer.reason, route);
  }
  std::string message;
  if (answer.contentType.starts_with("application/json")) {
    // A body that is not the daemon's error document is shown as text below.
    if (auto found = base::JSONMessage(answer.body, answer.cut)) message = std::move(*found);
  }
  if (message.empty()) {
    std::string_view text = answer.body;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    message = std::string(text);
    if (answer.cut) message += "...";
  }
  return base::Errorf("Error response from daemon: {}", message);
}

base::Result<NodeIDs> EngineClient::NodeList(std::string_view role) {
  auto version = APIVersion();
  if (!version) return base::Fail(version.error());
  nlohmann::json filters = {{"role", nlohmann::json::array({std::string(role)})}};
  const std::string route = "/v" + *version + "/nodes";
  auto answer = get(route + "?filters=" + httputil::QueryEscape(filters.dump()));
  if (!answer) return base::Fail(answer.error());
  if (failed(answer->status)) return base::Fail(daemonError(*answer, route));
  return DecodeNodeList(answer->body);
}

// The settings the daemon's TLS is set up with: the files named must load.
base::Result<std::shared_ptr<asio::ssl::context>> tlsContext(const TLSFiles& files) {
  return tls::NewClientContext({.verify = files.verify,
                                .authority = {.file = files.ca},
                                .certificate = {.file = files.cert},
                                .key = {.file = files.key}});
}

}  // namespace

bool NodeIDs::Add(std::string_view id) {
  if (text_.size() + id.size() > UINT32_MAX) return false;
  text_.append(id);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  return true;
}

namespace {

// Reads a node listing as parse events: a top-level array of objects, of
// which only the string "ID" of each is kept. A repeated "ID" counts by its
// last occurrence, and an "ID" that is not a string gives an empty ID, as a
// document tree would have it.
class NodeIDReader final : public base::StringKeepingReader {
 public:
  NodeIDs ids;
  std::string problem;  // the first structural fault; parsing goes on for syntax errors
  std::string syntaxError;

  bool string(string_t& value) override {
    if (depth_ == 2 && key_ == "ID") {
      id_ = std::move(value);
      return true;
    }
    return scalar(false);
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (depth_ == 2) key_ = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntaxError = e.what();
    return false;
  }

 private:
  // A value starts at depth_ (before entering it, for containers).
  void arriving(bool isObject) {
    if (depth_ == 0 && !isArray_) {
      fault("not a JSON array");
    } else if (depth_ == 1 && !isObject) {
      fault("a node is not a JSON object");
    } else if (depth_ == 2 && key_ == "ID") {
      id_.clear();  // not a string
    }
  }
  bool scalar(bool) override {
    arriving(false);
    return true;
  }
  bool open(bool isObject) {
    if (depth_ == 0) isArray_ = !isObject;
    arriving(isObject);
    if (depth_ == 1 && isObject) id_.clear();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1 && problem.empty() && !ids.Add(id_)) fault("too many nodes");
    return true;
  }
  void fault(const char* what) {
    if (problem.empty()) problem = what;
  }

  size_t depth_ = 0;
  bool isArray_ = false;
  std::string key_;
  std::string id_;
};

}  // namespace

base::Result<NodeIDs> DecodeNodeList(std::string_view body) {
  NodeIDReader reader;
  const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return base::Fail(base::Errorf("unable to decode node list: {}", reader.syntaxError));
  if (!reader.problem.empty()) return base::Fail(base::Errorf("unable to decode node list: {}", reader.problem));
  return std::move(reader.ids);
}

base::Result<std::unique_ptr<Client>> NewClient(const Environment& env) {
  auto daemon = ResolveDaemon(env);
  if (!daemon) return base::Fail(daemon.error());
  std::shared_ptr<asio::ssl::context> ctx;
  if (daemon->tls) {
    auto loaded = tlsContext(*daemon->tls);
    if (!loaded) return base::Fail(loaded.error());
    ctx = std::move(*loaded);
  }
  Endpoint& ep = daemon->endpoint;
  std::optional<dial::ProxyURL> proxy;
  if (ep.kind == Endpoint::Kind::tcp) {
    proxy = env.proxies.For(ctx ? dial::Security::tls : dial::Security::plain, ep.host, ep.port);
  }
  return std::unique_ptr<Client>(
      std::make_unique<EngineClient>(std::move(ep), std::move(ctx), std::move(proxy), env.apiVersion));
}

}  // namespace docker
