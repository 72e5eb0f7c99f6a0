// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The static configuration as the controller returns it (JSON), decoded into
// the record and printed in every output format of `get static-config`. What
// decodes must survive the JSON round trip unchanged.
#include "base/writer.h"
#include "fuzz_check.h"
#include "json_round_trip.h"
#include "render/json.h"
#include "render/render.h"
#include "staticconfig/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  staticconfig::Config config{};
  if (render::DecodeJSON(fuzzing::Text(data, size), config)) return 0;
  for (const char* format : {"json", "yaml", "toml", "env"}) {
    base::StringWriter out;
    (void)render::Struct(format, out, config);
  }
  fuzzing::RequireJSONRoundTrip(config);
  return 0;
}
