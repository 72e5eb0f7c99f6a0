// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "tls/system_roots.h"

namespace tls {

namespace {

namespace asio = boost::asio;

// The PEM text of `pem`, read from its file when it names one; `what` names
// it in messages ("the client key"), with the file's name.
class Loader {
 public:
  // Keeps a reference to `pem`, so the settings must outlive the loader. With the file "ca.pem"
  // messages say `the CA certificate "ca.pem"`; with inline text, just `the CA certificate`.
  Loader(const Pem& pem, std::string_view what)
      : pem_(pem), what_(pem.file.empty() ? std::string(what) : fmt::format("{} {}", what, base::Quote(pem.file))) {}

  base::Result<std::string> Text() const {
    // A file name wins over inline text when both are set.
    if (pem_.file.empty()) return pem_.text;
    auto read = base::ReadFile(pem_.file);
    if (!read) return base::Fail(base::Errorf("unable to load {}: {}", what_, read.error()));
    return read;
  }
  base::Error Failed(std::string_view why) const { return base::Errorf("unable to load {}: {}", what_, why); }

 private:
  const Pem& pem_;
  std::string what_;
};

}  // namespace

base::Result<std::shared_ptr<asio::ssl::context>> NewClientContext(const ClientSettings& settings) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  // With verification off the authority is not even read, so an unreadable CA file raises no
  // error.
  if (!settings.verify) {
    ctx->set_verify_mode(asio::ssl::verify_none);
  } else {
    ctx->set_verify_mode(asio::ssl::verify_peer);
    // A given authority replaces the system's roots; the two are not combined.
    if (!settings.authority.empty()) {
      const Loader authority(settings.authority, "the CA certificate");
      auto pem = authority.Text();
      if (!pem) return base::Fail(pem.error());
      ctx->add_certificate_authority(asio::buffer(*pem), ec);
      if (ec) return base::Fail(authority.Failed(ec.message()));
    } else if (auto err = LoadSystemRoots(ctx->native_handle())) {
      return base::Fail(base::Errorf("unable to load the system's certificate authorities: {}", err));
    }
  }
  // Either half alone enters this branch, so a certificate without its key, or the reverse, fails
  // on the empty half instead of silently connecting without a client certificate.
  if (!settings.certificate.empty() || !settings.key.empty()) {
    const Loader certificate(settings.certificate, "the client certificate");
    auto chain = certificate.Text();
    if (!chain) return base::Fail(chain.error());
    ctx->use_certificate_chain(asio::buffer(*chain), ec);
    if (ec) return base::Fail(certificate.Failed(ec.message()));
    const Loader key(settings.key, "the client key");
    auto keyPem = key.Text();
    if (!keyPem) return base::Fail(keyPem.error());
    ctx->use_private_key(asio::buffer(*keyPem), asio::ssl::context::pem, ec);
    if (ec) return base::Fail(key.Failed(ec.message()));
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
      // Entries left in the thread's error queue could be taken by a later TLS call for its own
      // failure.
      ERR_clear_error();
      return base::Fail(base::Error::New("the client key does not match the client certificate"));
    }
  }
  return ctx;
}

}  // namespace tls
