/*
 * Opens connections to a Kubernetes API server and builds the request headers that authenticate on
 * them. Transport::New turns a RestConfig into a credential line, a proxy choice and, where
 * needed, one TLS context; Connect then uses these for each new AnyStream, dialling first and
 * handshaking second. Prepare puts the credentials on a request, and ReadResponseHeader waits for
 * the answer. Blocking steps run under a time limit whose expiry closes the socket, so a stream
 * that timed out cannot be used again.
 */
#include "kube/transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/base64.h"
#include "base/error_body.h"
#include "base/gotext.h"
#include "base/timed_io.h"
#include "dial/dial.h"
#include "tls/peer_name.h"
#include "tls/system_roots.h"

namespace kube {

namespace {

// "+" is left out on purpose: a literal plus becomes %2B and so stays distinct from the "+" that
// stands for a space in queries.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// `s` with every byte that `keep` refuses as %XX (a space as "+" when asked).
template <class Keep>
std::string percentEncode(std::string_view s, Keep keep, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (keep(c)) {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // The cast matters where char is signed: byte 0xC3 would otherwise be negative and index
      // outside kHex. As unsigned it gives 12 and 3, hence "%C3".
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return out;
}

// A byte of an HTTP token (RFC 7230), which a header name may hold as it is.
bool tokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The canonical spelling of a header name made of token bytes, as Go writes
// it: upper case at the start and after each "-", lower case elsewhere.
std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Set after the byte is handled, so a "-" affects only the byte that follows it: "team-id"
    // becomes "Team-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace

std::string ImpersonateExtraHeader(std::string_view key) {
  // "%" is encoded too, so that the server's unescaping gets back the key.
  const auto kept = [](char c) { return tokenByte(c) && c != '%'; };
  // Encoding comes first, so the canonical spelling also runs over the escapes and lowers their
  // hex digits: the key "a/b" goes from "a%2Fb" to "A%2fb". The letter case of the key is
  // therefore not kept.
  return canonicalHeaderName("Impersonate-Extra-" + percentEncode(key, kept, /*spaceAsPlus=*/false));
}

AnyStream::AnyStream(asio::io_context& io, asio::ssl::context* tls) : io_(io), conn_(io) {
  // The TLS layer holds a reference to conn_ rather than owning a connection, so Connect can dial
  // through conn_ first and handshake over the same object later.
  if (tls != nullptr) tls_ = std::make_unique<asio::ssl::stream<dial::Conn&>>(conn_, *tls);
}

boost::system::error_code AnyStream::Handshake() {
  // A plain connection has nothing to negotiate and reports success.
  if (!tls_) return {};
  return base::RunWithin(
      io_, base::ProtocolLimit(kHandshakeLimit),
      [this](auto handler) { tls_->async_handshake(asio::ssl::stream_base::client, std::move(handler)); },
      [this] { socket().close(); });
}

// The read may take in bytes beyond the headers, and these stay in `buffer`; the caller must pass
// the same buffer to whatever reads the body next.
std::string ReadResponseHeader(AnyStream& stream, boost::beast::flat_buffer& buffer,
                               http::response_parser<http::string_body>& parser, boost::system::error_code* error) {
  const auto limit = base::ProtocolLimit(kHeaderLimit);
  boost::system::error_code ec = base::RunWithin(
      stream.Io(), limit,
      [&](auto handler) { http::async_read_header(stream, buffer, parser, std::move(handler)); },
      [&] { stream.socket().close(); });
  // Written on success too, which clears any earlier value the caller had there.
  if (error != nullptr) *error = ec;
  if (ec == asio::error::timed_out) return base::TimedOut(limit, "the response headers");
  return ec ? ec.message() : std::string();
}

base::Result<std::shared_ptr<Transport>> Transport::New(RestConfig config) {
  std::shared_ptr<Transport> t(new Transport(std::move(config)));
  // `config` has been moved from by now, so everything below reads the copy that the transport
  // owns.
  const RestConfig& c = t->config_;
  // A bearer token wins over a user name and password. For basic credentials either part is
  // enough, and the missing one is sent empty.
  if (!c.bearerToken.empty()) {
    t->authorization_ = "Bearer " + c.bearerToken;
  } else if (!c.username.empty() || !c.password.empty()) {
    t->authorization_ = "Basic " + base::Base64Encode(c.username + ":" + c.password);
  }
  // The kube config's proxy first, as the Go client has it; else the environment's.
  t->proxy_ = c.proxy ? c.proxy
                      : dial::ProxyEnvironment::FromProcess().For(
                            c.scheme == "https" ? dial::Security::tls : dial::Security::plain, c.host, c.port);
  // With neither an https server nor an https proxy, tls_ stays null. A plain server behind an
  // https proxy still needs the context, for the proxy's sake.
  if (c.scheme != "https" && !(t->proxy_ && t->proxy_->scheme == dial::ProxyURL::Scheme::https)) return t;

  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  if (c.insecureSkipVerify) {
    ctx->set_verify_mode(asio::ssl::verify_none);
  } else {
    ctx->set_verify_mode(asio::ssl::verify_peer);
    // A configured authority takes the place of the system's roots; the two are not combined.
    if (!c.caPem.empty()) {
      ctx->add_certificate_authority(asio::buffer(c.caPem), ec);
      if (ec) return base::Fail(base::Errorf("unable to load the certificate authority: {}", ec.message()));
    } else {
      if (auto err = tls::LoadSystemRoots(ctx->native_handle())) {
        return base::Fail(base::Errorf("unable to load the system's certificate authorities: {}", err));
      }
    }
  }
  if (!c.clientCertPem.empty()) {
    ctx->use_certificate_chain(asio::buffer(c.clientCertPem), ec);
    if (ec) return base::Fail(base::Errorf("unable to load the client certificate: {}", ec.message()));
    ctx->use_private_key(asio::buffer(c.clientKeyPem), asio::ssl::context::pem, ec);
    if (ec) return base::Fail(base::Errorf("unable to load the client key: {}", ec.message()));
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
      // OpenSSL's error queue belongs to the thread, so an entry left here could be taken for the
      // failure of a later, unrelated TLS call.
      ERR_clear_error();
      return base::Fail(base::Errorf("the client key does not match the client certificate"));
    }
  }
  t->tls_ = std::move(ctx);
  return t;
}

base::Result<std::unique_ptr<AnyStream>> Transport::Connect(asio::io_context& io) const {
  const RestConfig& c = config_;
  // The choice goes by the server's scheme, not by whether tls_ exists: the context may be there
  // only for the proxy, and is handed to dial::Connect separately.
  auto stream = std::make_unique<AnyStream>(io, c.scheme == "https" ? tls_.get() : nullptr);
  if (auto failed =
          dial::Connect(stream->Conn(), c.host, c.port, base::ProtocolLimit(kConnectLimit), proxy_, tls_.get())) {
    if (failed->step == dial::Failure::Step::resolve) {
      return base::Fail(base::Errorf("unable to resolve {}: {}", c.host, failed->reason));
    }
    return base::Fail(base::Errorf("unable to connect to {}: {}", c.ServerURL(), failed->reason));
  }
  boost::system::error_code ec;
  // Sends small writes at once instead of holding them back to be merged. A failure here is
  // ignored, since the connection works without the option.
  stream->socket().set_option(asio::ip::tcp::no_delay(true), ec);

  if (SSL* ssl = stream->NativeTls()) {
    // Checked only where the context verifies at all (not with
    // insecure-skip-tls-verify); sent for server name indication either way.
    const std::string& name = c.tlsServerName.empty() ? c.host : c.tlsServerName;
    // Must come before the handshake, because the server name travels in the client's first
    // message.
    if (!tls::ExpectPeer(ssl, name)) {
      return base::Fail(base::Errorf("TLS handshake with {} failed: unable to set the expected host {}", c.ServerURL(),
                                     base::Quote(name)));
    }
    ec = stream->Handshake();
    if (ec) {
      std::string reason = ec == asio::error::timed_out
                               ? base::TimedOut(base::ProtocolLimit(kHandshakeLimit), "the TLS handshake")
                               : ec.message();
      // When certificate verification failed, its result says why (an expired certificate, an
      // unknown issuer), so it replaces the handshake's more general error text.
      if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
        reason = X509_verify_cert_error_string(verify);
      }
      return base::Fail(base::Errorf("TLS handshake with {} failed: {}", c.ServerURL(), reason));
    }
  }
  return stream;
}

// Call this once per request: set() replaces a field, but the insert() calls below add to what is
// there, so a second call would repeat the groups and extra values.
void Transport::Prepare(http::request<http::empty_body>& req) const {
  req.set(http::field::host, config_.HostHeader());
  req.set(http::field::user_agent, "velctl");
  if (!authorization_.empty()) req.set(http::field::authorization, authorization_);
  const RestConfig& c = config_;
  // The uid, groups and extra fields are sent only along with a user name; without one they are
  // skipped.
  if (c.impersonateUser.empty()) return;
  req.set("Impersonate-User", c.impersonateUser);
  if (!c.impersonateUid.empty()) req.set("Impersonate-Uid", c.impersonateUid);
  // Each group gets its own header line, so groups "a" and "b" make two Impersonate-Group fields;
  // set() would keep only the last.
  for (const std::string& group : c.impersonateGroups) req.insert("Impersonate-Group", group);
  for (const auto& [key, values] : c.impersonateExtra) {
    const std::string name = ImpersonateExtraHeader(key);
    for (const std::string& value : values) req.insert(name, value);
  }
}

std::string ErrorFromResponse(unsigned status, std::string_view reason, std::string_view body, bool cut) {
  // An empty message counts as none, so the caller still gets a readable text such as "the
  // kubernetes API server answered 403 Forbidden".
  if (auto message = base::JSONMessage(body, cut); message && !message->empty()) return std::move(*message);
  return fmt::format("the kubernetes API server answered {} {}", status, reason);
}

std::string QueryEscape(std::string_view s) { return percentEncode(s, unreserved, /*spaceAsPlus=*/true); }
// "/" is escaped as well, so pass one segment at a time, not a whole path: "a b/c" becomes
// "a%20b%2Fc" here and "a+b%2Fc" from QueryEscape.
std::string PathEscape(std::string_view s) { return percentEncode(s, unreserved, /*spaceAsPlus=*/false); }

}  // namespace kube
