// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Standard base64 with padding: kube config "-data" fields, Basic
// authentication, the bundle secret of the platform files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Base64Encode(std::string_view in);
// Line breaks are ignored; anything else outside the alphabet fails.
std::optional<std::string> Base64Decode(std::string_view in);

}  // namespace base
