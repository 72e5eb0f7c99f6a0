// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The cluster configuration file: decoding, validation, and the promise that
// whatever is stored reads back as the same record.
#include "cluster/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = cluster::DecodeConfig(fuzzing::Text(data, size));
  if (!config) return 0;
  if (config->Validate()) return 0;
  (void)config->APIAddrs();
  auto text = cluster::EncodeConfig(*config);
  if (!text) return 0;
  auto back = cluster::DecodeConfig(*text);
  fuzzing::Require(back.has_value(), "an encoded configuration decodes", *text, back ? "" : back.error().Message());
  fuzzing::Require(*back == *config, "an encoded configuration reads back unchanged", *text);
  fuzzing::Require(!back->Validate(), "a valid configuration stays valid once stored", *text);
  return 0;
}
