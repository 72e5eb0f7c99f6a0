#include "docker/client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <type_traits>

#include "base/error_body.h"
#include "base/gotext.h"
#include "base/json_events.h"
#include "base/pathutil.h"
#include "base/timed_io.h"
#include "dial/dial.h"
#include "tls/peer_name.h"

namespace docker {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kDefaultHost = "unix:///var/run/docker.sock";
constexpr std::string_view kDefaultTCPPort = "2375";
constexpr std::string_view kDefaultTLSPort = "2376";
// The daemon owes an answer within these at the protocol level; how long a
// whole request takes is not limited. Tests divide them (base::ProtocolLimit).
constexpr std::chrono::seconds kConnectLimit{30};    // per address, as the Docker command line dials
constexpr std::chrono::seconds kHandshakeLimit{10};  // TLS
constexpr std::chrono::seconds kHeaderLimit{60};     // from the request sent to the response headers
// Answers larger than this are refused rather than buffered.
constexpr uint64_t kMaxAnswerSize = 64 << 20;

std::string getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Endpoint {
  enum class Kind { unixSocket, tcp };
  Kind kind = Kind::unixSocket;
  std::string path;  // unix socket path
  std::string host;  // tcp host name or address, without brackets
  std::string port;
  std::string basePath;  // prefix of every request path
  std::string text;      // as configured, for messages
};

base::Result<Endpoint> parseHost(std::string_view text, bool tls) {
  Endpoint ep;
  ep.text = std::string(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    return base::Fail(base::Errorf("unable to parse docker host {}", base::Quote(text)));
  }
  std::string_view proto = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  if (proto == "unix") {
    if (rest.empty())
      return base::Fail(base::Errorf("unable to parse docker host {}: no socket path", base::Quote(text)));
    ep.kind = Endpoint::Kind::unixSocket;
    ep.path = std::string(rest);
    return ep;
  }
  if (proto != "tcp") {
    return base::Fail(
        base::Errorf("unable to parse docker host {}: unsupported protocol {}", base::Quote(text), base::Quote(proto)));
  }
  ep.kind = Endpoint::Kind::tcp;
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view base = rest.substr(slash);
    while (base.ends_with('/')) base.remove_suffix(1);
    ep.basePath = std::string(base);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return base::Fail(base::Errorf("unable to parse docker host {}: missing ']' in address", base::Quote(text)));
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':'))
      port = after.substr(1);
    else if (!after.empty()) {
      return base::Fail(base::Errorf("unable to parse docker host {}: invalid address", base::Quote(text)));
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return base::Fail(base::Errorf("unable to parse docker host {}: no host", base::Quote(text)));
  unsigned portNumber = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (ec != std::errc() || end != port.data() + port.size() || portNumber == 0 || portNumber > 65535) {
      return base::Fail(
          base::Errorf("unable to parse docker host {}: invalid port {}", base::Quote(text), base::Quote(port)));
    }
  }
  ep.host = std::string(host);
  ep.port = port.empty() ? std::string(tls ? kDefaultTLSPort : kDefaultTCPPort) : std::string(port);
  return ep;
}

// url.QueryEscape's form: unreserved bytes kept, blanks as '+', the rest %XX.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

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

bool failed(unsigned status) { return status < 200 || status >= 400; }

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

base::Error transportError(const Endpoint& ep, const boost::system::error_code& ec) {
  if (certificateRefused(ec)) {
    return base::Errorf("cannot connect to the Docker daemon at {}: the daemon refused the client certificate: {}",
                        ep.text, ec.message());
  }
  return base::Errorf("cannot connect to the Docker daemon at {}: {}", ep.text, ec.message());
}

template <class Stream>
struct isTLS : std::false_type {};
template <class Socket>
struct isTLS<asio::ssl::stream<Socket>> : std::true_type {};

template <class Stream>
base::Result<Answer> exchange(asio::io_context& io, Stream& stream, const Endpoint& ep, const std::string& target,
                              bool wantBody) {
  http::request<http::empty_body> request{http::verb::get, target, 11};
  // A Unix socket has no host name; the daemon ignores this one.
  request.set(http::field::host, ep.kind == Endpoint::Kind::tcp ? ep.host + ":" + ep.port : std::string("docker"));
  request.set(http::field::user_agent, "velctl");
  request.set(http::field::connection, "close");
  boost::system::error_code ec;
  http::write(stream, request, ec);
  if (ec) {
    if constexpr (isTLS<Stream>::value) {
      // A daemon refusing our certificate sends its alert and closes; the
      // reset can fail the write while the alert waits to be read.
      beast::flat_buffer buffer;
      http::response_parser<http::empty_body> ignored;
      boost::system::error_code alert;
      http::read_header(stream, buffer, ignored, alert);
      if (certificateRefused(alert)) return base::Fail(transportError(ep, alert));
    }
    return base::Fail(transportError(ep, ec));
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerSize);
  const auto headerLimit = base::ProtocolLimit(kHeaderLimit);
  ec = base::RunWithin(
      io, headerLimit, [&](auto handler) { http::async_read_header(stream, buffer, parser, std::move(handler)); },
      [&] { beast::get_lowest_layer(stream).close(); });
  if (ec == asio::error::timed_out) {
    return base::Fail(base::Errorf("unable to read the Docker daemon's answer: {}",
                                   base::TimedOut(headerLimit, "the response headers")));
  }
  // An error answer is read only as far as its message can go, and so is an
  // answer whose body is not wanted.
  bool cut = false;
  if (!ec && (failed(parser.get().result_int()) || !wantBody)) {
    cut = base::ReadErrorBody(stream, buffer, parser, ec);
  } else if (!ec && !parser.is_done()) {
    http::read(stream, buffer, parser, ec);
  }
  if (ec && certificateRefused(ec)) return base::Fail(transportError(ep, ec));
  if (ec) return base::Fail(base::Errorf("unable to read the Docker daemon's answer: {}", ec.message()));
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
  EngineClient(Endpoint ep, std::shared_ptr<asio::ssl::context> tls, std::string version)
      : ep_(std::move(ep)), tls_(std::move(tls)), version_(std::move(version)) {}

  base::Result<NodeIDs> NodeList(std::string_view role) override;
  base::Result<std::string> APIVersion() override;

 private:
  // `wantBody` false: the status and headers are used, and only the start of
  // the body is read.
  base::Result<Answer> get(const std::string& path, bool wantBody = true);
  template <class Socket>
  base::Result<Answer> overSocket(asio::io_context& io, Socket& socket, const std::string& target, bool wantBody);

  Endpoint ep_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::string version_;  // empty until negotiated
};

template <class Socket>
base::Result<Answer> EngineClient::overSocket(asio::io_context& io, Socket& socket, const std::string& target,
                                              bool wantBody) {
  if (!tls_) return exchange(io, socket, ep_, target, wantBody);
  asio::ssl::stream<Socket&> stream(socket, *tls_);
  boost::system::error_code ec;
  if (ep_.kind == Endpoint::Kind::tcp) {
    if (!tls::ExpectPeer(stream.native_handle(), ep_.host)) {
      return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: unable to set the expected host {}",
                                     ep_.text, base::Quote(ep_.host)));
    }
  }
  const auto handshakeLimit = base::ProtocolLimit(kHandshakeLimit);
  ec = base::RunWithin(
      io, handshakeLimit,
      [&](auto handler) { stream.async_handshake(asio::ssl::stream_base::client, std::move(handler)); },
      [&] { socket.close(); });
  if (ec == asio::error::timed_out) {
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text,
                                   base::TimedOut(handshakeLimit, "the TLS handshake")));
  }
  if (ec) {
    // "certificate verify failed" alone does not say what was wrong with it.
    if (long verify = SSL_get_verify_result(stream.native_handle()); verify != X509_V_OK) {
      return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}: {}", ep_.text, ec.message(),
                                     X509_verify_cert_error_string(verify)));
    }
    return base::Fail(transportError(ep_, ec));
  }
  auto answer = exchange(io, stream, ep_, target, wantBody);
  // The answer is complete; a peer that just closes is fine. When the body
  // was not read to its end the connection is dropped instead.
  if (!answer || !answer->cut) stream.shutdown(ec);
  return answer;
}

base::Result<Answer> EngineClient::get(const std::string& path, bool wantBody) {
  const std::string target = ep_.basePath + path;
  asio::io_context io;
  const auto connectLimit = base::ProtocolLimit(kConnectLimit);
  boost::system::error_code ec;
  if (ep_.kind == Endpoint::Kind::unixSocket) {
    asio::local::stream_protocol::socket socket(io);
    const asio::local::stream_protocol::endpoint endpoint(ep_.path);
    ec = base::RunWithin(
        io, connectLimit, [&](auto handler) { socket.async_connect(endpoint, std::move(handler)); },
        [&] { socket.close(); });
    if (ec == asio::error::timed_out) {
      return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text,
                                     base::TimedOut(connectLimit, "the connection")));
    }
    if (ec) return base::Fail(transportError(ep_, ec));
    return overSocket(io, socket, target, wantBody);
  }
  dial::Conn conn(io);
  // Through the proxy the environment names for the daemon's address, as
  // the Docker command line goes; an https proxy is verified with the
  // daemon's authority (the system's for a daemon without TLS).
  const auto proxy = dial::ProxyEnvironment::FromProcess().For(tls_ ? dial::Security::tls : dial::Security::plain,
                                                               ep_.host, ep_.port);
  if (auto failed = dial::Connect(conn, ep_.host, ep_.port, connectLimit, proxy, tls_.get())) {
    return base::Fail(base::Errorf("cannot connect to the Docker daemon at {}: {}", ep_.text, failed->reason));
  }
  return overSocket(io, conn, target, wantBody);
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
  auto answer = get(route + "?filters=" + queryEscape(filters.dump()));
  if (!answer) return base::Fail(answer.error());
  if (failed(answer->status)) return base::Fail(daemonError(*answer, route));
  return DecodeNodeList(answer->body);
}

base::Result<std::shared_ptr<asio::ssl::context>> tlsContext(const std::string& certPath) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1,
                   ec);
  // The daemon is trusted through the given authority alone, never the
  // system's, and always verified.
  const std::string ca = base::pathutil::Join(certPath, "ca.pem");
  const std::string cert = base::pathutil::Join(certPath, "cert.pem");
  const std::string key = base::pathutil::Join(certPath, "key.pem");
  ctx->load_verify_file(ca, ec);
  if (ec) return base::Fail(base::Errorf("unable to load the CA certificate {}: {}", base::Quote(ca), ec.message()));
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  ctx->use_certificate_chain_file(cert, ec);
  if (ec)
    return base::Fail(base::Errorf("unable to load the client certificate {}: {}", base::Quote(cert), ec.message()));
  ctx->use_private_key_file(key, asio::ssl::context::pem, ec);
  if (ec) return base::Fail(base::Errorf("unable to load the client key {}: {}", base::Quote(key), ec.message()));
  return ctx;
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

Environment Environment::FromProcess() {
  Environment env;
  env.host = getenv("DOCKER_HOST");
  env.certPath = getenv("DOCKER_CERT_PATH");
  env.tlsVerify = getenv("DOCKER_TLS_VERIFY");
  env.apiVersion = getenv("DOCKER_API_VERSION");
  env.home = getenv("HOME");
  if (env.home.empty()) {
    if (auto home = base::pathutil::HomeDir()) env.home = *home;
  }
  return env;
}

base::Result<std::unique_ptr<Client>> NewClient(const Environment& env) {
  // TLS is used when asked for or when certificates are given; either way the
  // daemon's certificate is verified.
  const bool tls = !env.tlsVerify.empty() || !env.certPath.empty();
  auto ep = parseHost(env.host.empty() ? kDefaultHost : std::string_view(env.host), tls);
  if (!ep) return base::Fail(ep.error());
  std::shared_ptr<asio::ssl::context> ctx;
  if (tls) {
    std::string certPath = env.certPath.empty() ? base::pathutil::Join(env.home, ".docker") : env.certPath;
    auto loaded = tlsContext(certPath);
    if (!loaded) return base::Fail(loaded.error());
    ctx = std::move(*loaded);
  }
  return std::unique_ptr<Client>(std::make_unique<EngineClient>(std::move(*ep), std::move(ctx), env.apiVersion));
}

}  // namespace docker
