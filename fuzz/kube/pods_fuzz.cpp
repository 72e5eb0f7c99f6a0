// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The API server's answers to the controller pod listing: a pod list on
// success, a Status object (or anything else) on failure.
#include "fuzz_check.h"
#include "kube/pods.h"
#include "kube/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzzing::Text(data, size);
  if (auto name = kube::FirstPodName(body, "https://127.0.0.1:6443/api/v1/namespaces/velmora/pods")) {
    fuzzing::Require(!name->empty(), "a pod found has a name");
  }
  (void)kube::ErrorFromResponse(403, "Forbidden", body);
  return 0;
}
