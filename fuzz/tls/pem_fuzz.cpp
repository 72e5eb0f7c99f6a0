// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// PEM text and certificate material as an operator hands it over: the block
// scanner, certificate parsing, the key-pair check of `create tls-cert`, and
// the type checks of the cluster configuration's TLS section. The input is
// the certificate text, a NUL byte, then the key text.
#include "base/file_or_content.h"
#include "tls/certificate.h"
#include "cluster/config.h"
#include "tls/pki.h"
#include "fuzz_check.h"

namespace {
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzing::Text(data, size);

  std::string_view rest = input;
  while (auto block = tls::DecodePEM(rest)) {
    fuzzing::Require(rest.size() < input.size(), "the PEM scanner moves forward");
    fuzzing::Require(block->bytes.size() <= input.size(), "a PEM block decodes to fewer bytes than its text");
  }

  const auto parts = fuzzing::Parts(input, '\0', 2);
  const std::string cert(parts[0]);
  const std::string key(parts.size() > 1 ? parts[1] : parts[0]);
  if (auto parsed = tls::ParseCert(cert)) (void)tls::EncodeCertPEM(parsed->get());
  (void)cluster::TLSConfig{cert, key, cert}.Validate();

  // Texts that name an existing file are read from it; the fuzzer must not
  // wander the file system (or read a device that never ends).
  if (base::FileOrContent(cert).IsPath() || base::FileOrContent(key).IsPath()) return 0;
  auto loaded = tls::LoadCertificate(cert, key);
  if (loaded) {
    fuzzing::Require(loaded->Cert == cert && loaded->Key == key, "the loaded pair is the text given");
  } else {
    // No line of a private key's body (base64) shows in a message.
    const std::string& message = loaded.error().Message();
    bool inKey = false;
    for (std::string_view line : fuzzing::Parts(key, '\n')) {
      if (line.starts_with("-----")) {
        inKey = line.starts_with("-----BEGIN") && line.find("PRIVATE KEY") != std::string_view::npos;
      } else if (inKey && line.size() >= 16 && line.find_first_not_of(kBase64) == std::string_view::npos) {
        fuzzing::Require(message.find(line) == std::string::npos, "an error message shows the key", message, line);
      }
    }
  }
  return 0;
}
