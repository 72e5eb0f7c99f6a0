// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Command-line arguments (NUL-separated) decoded into a record.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::testrecords::options o{};
  if (!config::flag::Decode(fuzzing::Split(data, size, '\0'), reflect::ValueOf(o))) fuzzing::EncodeBack(o);
  return 0;
}
