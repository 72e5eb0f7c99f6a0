// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared helpers of the kube tests: temporary directories, files, kube
// config text and a test certificate authority made with the openssl tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace kubetest {

using testsupport::TempDir;

// A kube config with one context "test" using cluster "c" and user "u".
std::string KubeConfigText(const std::string& clusterBody, const std::string& userBody,
                           const std::string& contextExtra = "");

struct TestPki {
  std::string caPem;
  std::string serverCertPem;  // for 127.0.0.1 and apiserver.test
  std::string serverKeyPem;
  std::string clientCertPem;  // CN velctl-test, for client authentication
  std::string clientKeyPem;
};
// Made once per process; empty texts when the openssl tool is missing.
const TestPki& Pki();
// An authority's certificate (PEM) that issued none of Pki()'s; made once
// per process, empty when the openssl tool is missing.
const std::string& OtherAuthority();

// Connects to 127.0.0.1:port, sends `data`, half-closes and reads the whole
// answer. Returns nothing when the connection is refused.
std::optional<std::string> RoundTrip(uint16_t port, const std::string& data);
bool Refused(uint16_t port);
// A loopback port free at the time of asking.
uint16_t FreePort();

// Runs `velctl` (the program under test) with `args`, its home at `home` and
// no kube config from the environment; `env` sets further variables, or
// these.
testsupport::ProcessResult RunVelctl(const std::string& velctl, const std::filesystem::path& home,
                                     const std::vector<std::string>& args, std::map<std::string, std::string> env = {});

}  // namespace kubetest
