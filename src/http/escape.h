// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Percent-encoding of the parts of a request, as Go's net/url writes them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace httputil {

// `s` with every byte that `keep` refuses written as %XX (upper-case hex),
// a space as "+" when `spaceAsPlus`.
std::string PercentEncode(std::string_view s, const std::function<bool(char)>& keep, bool spaceAsPlus);

// A query value (url.QueryEscape: space as "+") and a path segment
// (url.PathEscape's unreserved bytes kept).
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

}  // namespace httputil
