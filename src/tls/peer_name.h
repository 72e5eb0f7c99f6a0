// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The name a TLS client expects on its peer's certificate, set the one way
// for every connection velctl makes: to an API server, a Docker daemon or a
// proxy reached over TLS.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace tls {

// Makes the verification of `ssl`'s peer require a certificate for `host`:
// an IP address (as a URL writes it, without brackets), or a host name,
// whose wildcards match one whole leftmost label as Go programs have it; a
// host name also goes out for server name indication. OpenSSL checks it
// during verification, so that a mismatch is reported as one. False when
// OpenSSL takes neither (a name longer than server name indication allows):
// the connection must not go on, as no name would be checked.
[[nodiscard]] bool ExpectPeer(SSL* ssl, const std::string& host);

}  // namespace tls
