// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Import of a Docker UCP client bundle: the UCP endpoint taken from the
// bundle's env.sh, and its authority, certificate and key copied into an
// assets directory from which the Swarm stack file turns them into secrets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace docker {

struct UCPInfo {
  std::string Host;  // the Docker endpoint of UCP, as env.sh writes it
  std::string CAPath;
  std::string KeyPath;
  std::string CertPath;
};

// The value of the first "export DOCKER_HOST=" line of an env.sh text, taken
// as written (quotes and trailing text included): UCP writes this line itself.
base::Result<std::string> ExtractUCPHost(std::string_view envSh);

// Reads the bundle (a ZIP archive) at `bundlePath` and writes ca.pem, key.pem
// and cert.pem into `assetsPath`, created owner-only when missing. Nothing is
// written unless every entry could be read. Both paths arrive expanded.
base::Result<UCPInfo> ExtractUCPBundle(const std::string& bundlePath, const std::string& assetsPath);

}  // namespace docker
