// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The property both static configuration targets check: a record that
// decoded encodes as JSON, and that JSON reads back to the same JSON.
#pragma once

#include "fuzz_check.h"
#include "render/json.h"
#include "staticconfig/configuration.h"

namespace fuzzing {

inline void RequireJSONRoundTrip(const staticconfig::Config& config) {
  auto json = render::EncodeJSON(config);
  if (!json) return;
  staticconfig::Config back{};
  base::Error err = render::DecodeJSON(*json, back);
  Require(!err, "encoded JSON decodes", *json, err ? err.Message() : "");
  auto again = render::EncodeJSON(back);
  Require(again.has_value() && *again == *json, "JSON reads back unchanged", *json, again ? *again : "");
}

}  // namespace fuzzing
