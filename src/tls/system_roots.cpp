// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tls/system_roots.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/err.h>

namespace tls {

namespace {

// Gives an OpenSSL context its verify locations from two lists of default paths, each replaceable
// through an environment variable. Bundle files are tried in order until one loads, while each
// directory that exists is added. One success of either kind is enough; an error comes back only
// when nothing could be added.
constexpr std::array kBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7 and later
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr std::array kDirectories = {
    "/etc/ssl/certs",      // SLES, Debian
    "/etc/pki/tls/certs",  // Fedora, RHEL
};

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Error LoadSystemRoots(SSL_CTX* ctx) {
  std::vector<std::string> files(kBundleFiles.begin(), kBundleFiles.end());
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') files = {file};
  std::vector<std::string> directories(kDirectories.begin(), kDirectories.end());
  if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
    directories.clear();
    std::string_view rest = dirs;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      // Empty entries are dropped, so "/a::/b" gives "/a" and "/b". With no colon left, substr
      // takes the whole remainder and the next line ends the loop.
      if (colon != 0) directories.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }

  bool loaded = false;
  for (const auto& file : files) {
    if (SSL_CTX_load_verify_file(ctx, file.c_str()) == 1) {
      loaded = true;
      break;
    }
  }
  for (const auto& dir : directories) {
    // OpenSSL registers a directory without checking that it exists, so without the separate test
    // a missing one would count as loaded.
    if (isDirectory(dir) && SSL_CTX_load_verify_dir(ctx, dir.c_str()) == 1) loaded = true;
  }
  // Failed loads leave entries in the thread's error queue, where a later SSL_get_error could take
  // them for its own.
  ERR_clear_error();  // the locations that are not on this system
  if (!loaded) return base::Error::New("no certificate authorities found on this system");
  return {};
}

}  // namespace tls
