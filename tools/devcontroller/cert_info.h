// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// What the controller reads from an uploaded or restored certificate.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace devcontroller {

struct CertInfo {
  std::vector<std::string> domains;  // main name first, then the other names
  std::string notAfter;              // "2006-01-02 15:04:05 +0000 UTC"
  std::string fingerprint;           // SHA-256 of the DER, hex
};

// Reads the first certificate of a PEM text; on failure `error` says why.
bool ReadCertInfo(std::string_view pem, CertInfo& info, std::string& error);
// Whether the PEM private key belongs to the first certificate of `certPEM`.
bool KeyMatches(std::string_view certPEM, std::string_view keyPEM, std::string& error);

std::string Base64Encode(std::string_view data);
bool Base64Decode(std::string_view text, std::string& out);

// Time as the controller prints it: "2006-01-02 15:04:05 +0000 UTC".
std::string FormatTime(std::time_t t);

}  // namespace devcontroller
