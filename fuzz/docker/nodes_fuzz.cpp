// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The Docker daemon's answer to a Swarm node listing.
#include "docker/client.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)docker::DecodeNodeList(fuzzing::Text(data, size));
  return 0;
}
