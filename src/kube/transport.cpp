// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/transport.h"

#include "base/base64.h"
#include "base/error_body.h"
#include "base/gotext.h"
#include "base/limits.h"
#include "dial/dial.h"
#include "http/escape.h"
#include "tls/client.h"

namespace kube {

namespace {

namespace http = boost::beast::http;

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
  return canonicalHeaderName("Impersonate-Extra-" + httputil::PercentEncode(key, kept, /*spaceAsPlus=*/false));
}

base::Result<Transport> Transport::New(RestConfig config, const dial::ProxyEnvironment& proxies) {
  Transport t(std::move(config));
  const RestConfig& c = t.config_;
  if (!c.bearerToken.empty()) {
    t.authorization_ = "Bearer " + c.bearerToken;
  } else if (!c.username.empty() || !c.password.empty()) {
    t.authorization_ = "Basic " + base::Base64Encode(c.username + ":" + c.password);
  }
  // The kube config's proxy first, as the Go client has it; else the environment's.
  t.proxy_ = c.proxy ? c.proxy
                     : proxies.For(c.scheme == "https" ? dial::Security::tls : dial::Security::plain, c.host, c.port);
  if (c.scheme != "https" && !(t.proxy_ && t.proxy_->scheme == dial::ProxyURL::Scheme::https)) return t;

  auto tls = tls::NewClientContext({.verify = !c.insecureSkipVerify,
                                    .authority = {.text = c.caPem},
                                    .certificate = {.text = c.clientCertPem},
                                    .key = {.text = c.clientKeyPem}});
  if (!tls) return base::Fail(tls.error());
  t.tls_ = std::move(*tls);
  return t;
}

base::Result<std::unique_ptr<dial::Stream>> Transport::Connect(boost::asio::io_context& io) const {
  const RestConfig& c = config_;
  auto stream = std::make_unique<dial::Stream>(io);
  if (auto failed = dial::Connect(stream->next_layer(), c.host, c.port, base::limits::kConnect, proxy_, tls_)) {
    if (failed->step == dial::Failure::Step::resolve) {
      return base::Fail(base::Errorf("unable to resolve {}: {}", c.host, failed->reason));
    }
    return base::Fail(base::Errorf("unable to connect to {}: {}", c.ServerURL(), failed->reason));
  }
  if (c.scheme != "https") return stream;
  // The name is checked only where the context verifies at all (not with
  // insecure-skip-tls-verify); it is sent for server name indication either way.
  const std::string& name = c.tlsServerName.empty() ? c.host : c.tlsServerName;
  if (auto failed = stream->Handshake(tls_, name, base::limits::kTlsHandshake, "the TLS handshake")) {
    return base::Fail(base::Errorf("TLS handshake with {} failed: {}", c.ServerURL(), failed->reason));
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

}  // namespace kube
