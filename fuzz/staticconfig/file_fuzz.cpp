// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A static configuration file as `apply` reads it (TOML when the first byte
// is even, else YAML) decoded into the record, then sent on as JSON: what
// decodes must encode, and the JSON must read back unchanged.
#include "config/file.h"
#include "fuzz_check.h"
#include "json_round_trip.h"
#include "render/json.h"
#include "staticconfig/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto format = data[0] % 2 == 0 ? config::file::Format::toml : config::file::Format::yaml;
  staticconfig::Config config{};
  if (config::file::DecodeContent(fuzzing::Text(data + 1, size - 1), format, "fuzz", reflect::ValueOf(config))) {
    return 0;
  }
  fuzzing::RequireJSONRoundTrip(config);
  return 0;
}
