// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Output files of the commands that save what a cluster sends them (backup
// and support archives): how such a file is named and how it is written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace commands {

// The path of an output file: `path` with the ending "." + `extension` added
// unless it already has it; a path without a file name (empty, or ending in
// "/") is named after the current local time ("2006-01-02T150405"). The
// result is cleaned lexically; the file system is not consulted.
std::string UniquePath(std::string_view path, std::string_view extension);

// Writes `content` as the whole file at `path`, creating missing directories
// (0755). The file is owner-only and is written under a temporary name in the
// same directory, then renamed into place, so a failure leaves any earlier
// file of that name untouched.
base::Error WriteOutputFile(const std::string& path, std::string_view content);
// The same, with the content given in pieces written one after the other.
base::Error WriteOutputFile(const std::string& path, std::span<const std::string_view> content);

}  // namespace commands
