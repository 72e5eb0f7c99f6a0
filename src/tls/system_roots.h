// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The machine's trusted certificate authorities, for peers that name no
// authority of their own. Looked for where the Linux distributions keep
// them, in the order Go programs look (so one binary finds them on Debian,
// Fedora, openSUSE and Alpine alike), never in the compiled-in directory of
// the OpenSSL that built velctl.
#pragma once

#include <openssl/ssl.h>

#include "base/error.h"

namespace tls {

// Adds the system's authorities to `ctx`: the first bundle file found
// (SSL_CERT_FILE, when set, in place of the known locations), and the
// hashed certificate directories (SSL_CERT_DIR, a colon-separated list, in
// place of the known ones), looked up during verification.
base::Error LoadSystemRoots(SSL_CTX* ctx);

}  // namespace tls
