// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Options given as environment variables: VELMORA_KUBERNETES_NAMESPACE=prod
// reaches the field Namespace of the section Kubernetes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "reflect/type.h"

namespace config::env {

// The prefix of every option variable.
inline constexpr std::string_view DefaultNamePrefix = "VELMORA_";

// The NAME=VALUE entries that begin (case-sensitively) with the prefix
// followed by one of the record's top-level field names in capitals, in
// field order, then entry order.
std::vector<std::string> FindPrefixedEnvVars(const std::vector<std::string>& entries, std::string_view prefix,
                                             reflect::Value record);

// Decodes the entries whose names begin with the prefix into the record.
// Entries without "=" are skipped.
base::Error Decode(const std::vector<std::string>& entries, std::string_view prefix, reflect::Value record);

}  // namespace config::env
