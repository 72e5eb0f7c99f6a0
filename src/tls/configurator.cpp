/*
 * Checks a certificate, a key and authority texts, re-encodes them as PEM, and hands out gRPC
 * settings for both ends of a connection. Update does the parsing and swaps the results in under
 * an exclusive lock; ClientConfig, ServerConfig and Material copy them out under a shared one.
 * Settings handed out earlier are copies that keep the older material, so a caller must ask again
 * after an Update.
 */
#include "tls/configurator.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

#include "base/gotext.h"
#include "tls/pki.h"

namespace tls {
namespace {

// The key as PKCS #8 PEM for the transport; it never leaves the process.
std::string keyPEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is passed, so the PEM text is unencrypted; a failure gives an empty string, which
  // Update turns into an error.
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
  // freed.
  return std::string(data, static_cast<size_t>(size));
}

// Every certificate block of a PEM text, re-encoded; blocks of other types,
// blocks with headers and unparsable certificates are left out.
size_t appendCerts(std::string_view text, std::string& pool) {
  size_t added = 0;
  // DecodePEM moves text past each block it returns, so a skipped block still brings the loop
  // nearer its end.
  while (auto block = DecodePEM(text)) {
    if (block->type != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
    if (!cert) {
      ERR_clear_error();
      continue;
    }
    pool += EncodeCertPEM(cert.get());
    ++added;
  }
  return added;
}

// An authority list as error text, with any private key block (a key pasted
// where an authority belongs) left out, so that no message carries a key.
std::string listWithoutKeys(const std::vector<std::string>& texts) {
  constexpr std::string_view begin = "-----BEGIN ";
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const auto& text : texts) {
    std::string out;
    size_t pos = 0;
    for (size_t at; (at = text.find(begin, pos)) != std::string::npos;) {
      size_t typeAt = at + begin.size();
      size_t lineEnd = text.find('\n', typeAt);
      std::string_view typeLine = std::string_view(text).substr(typeAt, lineEnd == std::string::npos ? lineEnd : lineEnd - typeAt);
      while (!typeLine.empty() && (typeLine.back() == '\r' || typeLine.back() == ' ')) typeLine.remove_suffix(1);
      // typeLine still has its closing dashes: "RSA PRIVATE KEY-----" matches here and gives the
      // end marker "-----END RSA PRIVATE KEY-----" below, while "CERTIFICATE-----" does not match
      // and its text is kept.
      if (!typeLine.ends_with("PRIVATE KEY-----")) {
        out.append(text, pos, typeAt - pos);
        pos = typeAt;
        continue;
      }
      std::string end = "-----END " + std::string(typeLine);
      size_t endAt = text.find(end, at);
      out.append(text, pos, at - pos);
      out += "<private key omitted>";
      // Without an end marker the rest of the text is dropped, since all of it may be key.
      pos = endAt == std::string::npos ? text.size() : endAt + end.size();
    }
    out.append(text, pos);
    shown.push_back(std::move(out));
  }
  return base::FormatList(shown);
}

}  // namespace

std::shared_ptr<grpc::ChannelCredentials> ClientTLS::Credentials() const { return grpc::SslCredentials(options); }

base::Error Configurator::Update(const std::string& cert, const std::string& key,
                                 const std::vector<std::string>& caCerts) {
  std::unique_lock lock(mutex_);
  auto pair = X509KeyPair(cert, key);
  if (!pair) return pair.error();

  std::string pool;
  for (const auto& ca : caCerts) {
    // One authority text without a usable certificate fails the whole update, even when others
    // have already added theirs to pool.
    if (appendCerts(ca, pool) == 0) {
      return base::Error::New(fmt::format("could not append ca certificate {}", listWithoutKeys(caCerts)));
    }
  }
  if (pool.empty()) return base::Error::New("no valid ca certificates found");

  std::string chain;
  for (const auto& c : pair->chain) chain += EncodeCertPEM(c.get());
  std::string transportKey = keyPEM(pair->key.get());
  if (chain.empty() || transportKey.empty()) return base::Error::New("tls: unable to encode the certificate and key");

  // The members change only from here on, after the last check that can return an error, so
  // certificate, key and roots stay a matching set.
  config_ = Config{cert, key, caCerts};
  chainPEM_ = std::move(chain);
  keyPEM_ = std::move(transportKey);
  poolPEM_ = std::move(pool);
  return {};
}

ClientTLS Configurator::ClientConfig(const std::string& serverName) const {
  // One lock spans all three copies, so a concurrent Update cannot pair an old key with a new
  // chain.
  std::shared_lock lock(mutex_);
  ClientTLS tls;
  tls.options.pem_root_certs = poolPEM_;
  tls.options.pem_private_key = keyPEM_;
  tls.options.pem_cert_chain = chainPEM_;
  tls.serverName = serverName;
  return tls;
}

grpc::SslServerCredentialsOptions Configurator::ServerConfig() const {
  std::shared_lock lock(mutex_);
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = poolPEM_;
  options.pem_key_cert_pairs.push_back({keyPEM_, chainPEM_});
  return options;
}

Config Configurator::Material() const {
  std::shared_lock lock(mutex_);
  return config_;
}

base::Result<std::shared_ptr<Configurator>> NewConfigurator(const std::string& cert, const std::string& key,
                                                            const std::vector<std::string>& caCerts) {
  auto configurator = std::make_shared<Configurator>();
  if (auto err = configurator->Update(cert, key, caCerts)) return base::Fail(err);
  return configurator;
}

}  // namespace tls
