// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The functions that the platform templates draw on: controller names and
// peer addresses for the stack files, Base64 for secrets, random volume names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace templates {

// "controller-0" up to "controller-<count-1>"; empty for a count below 1.
std::vector<std::string> ControllerNames(std::int64_t count);

// Each host followed by ":" and the port; a host holding ":" (an IPv6
// address) is put in square brackets first.
std::vector<std::string> Addrs(const std::vector<std::string>& hosts, std::string_view port);

// The list without the elements equal to item.
std::vector<std::string> Without(const std::vector<std::string>& list, std::string_view item);

// The elements joined with the separator.
std::string Join(std::string_view separator, const std::vector<std::string>& list);

// Element i of the list; out of range reads as the template language reports it.
base::Result<std::string> Index(const std::vector<std::string>& list, std::int64_t i);

// Standard Base64 with padding, on one line.
std::string B64Enc(std::string_view data);

// A new random version-4 UUID in its 36-character text form, from the
// system's secure random source.
base::Result<std::string> UUIDv4();

}  // namespace templates
