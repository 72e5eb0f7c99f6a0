// Standard base64 (with padding), as kube config "-data" fields and exec
// credentials carry certificates, and as Basic authentication sends a
// password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kube {

std::string Base64Encode(std::string_view in);
// Line breaks are ignored; anything else outside the alphabet fails.
std::optional<std::string> Base64Decode(std::string_view in);

}  // namespace kube
