// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Environment entries (one per line) selected and decoded into a record.
#include "config/env.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::testrecords::options o{};
  std::vector<std::string> entries = fuzzing::Split(data, size, '\n');
  std::vector<std::string> selected =
      config::env::FindPrefixedEnvVars(entries, config::env::DefaultNamePrefix, reflect::ValueOf(o));
  if (!config::env::Decode(selected, config::env::DefaultNamePrefix, reflect::ValueOf(o))) fuzzing::EncodeBack(o);
  return 0;
}
