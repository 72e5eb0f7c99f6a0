// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Error answers of HTTP peers (the Kubernetes API server, the Docker
// daemon): only their first bytes are read (httputil::ReadErrorBody) and only
// their "message" is kept, so that an error answer with a huge body costs
// little.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The most of an error answer's body that is read.
inline constexpr size_t kMaxErrorBody = 64 << 10;

// The string member "message" of `body` when the body is one whole JSON
// object holding it; a repeated member counts by its last occurrence. The
// document is read as parse events: nothing else of it is kept. A body `cut`
// short counts when it is valid up to the cut and its message was read
// whole before it.
std::optional<std::string> JSONMessage(std::string_view body, bool cut = false);

}  // namespace base
