// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The env.sh of a UCP client bundle, scanned for the Docker endpoint.
#include "docker/ucp.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzing::Text(data, size);
  if (auto host = docker::ExtractUCPHost(text)) {
    fuzzing::Require(text.find("export DOCKER_HOST=" + *host) != std::string_view::npos,
                     "the endpoint is taken from an export line", *host);
    fuzzing::Require(host->find('\n') == std::string::npos, "the endpoint is one line", *host);
  }
  return 0;
}
