// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The controller's archives in memory: backups (tar or zip) and the
// gzip-compressed support dump.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace devcontroller {

// Entry path -> content; files only.
using Entries = std::map<std::string, std::string>;

enum class ArchiveFormat { tar, zip, tarGzip };

// Writes `entries` in path order; false with `error` set on failure.
bool WriteArchive(ArchiveFormat format, const Entries& entries, std::string& out, std::string& error);
// Reads the regular files of an archive of the given format; directory
// entries are skipped.
bool ReadArchive(ArchiveFormat format, std::string_view data, Entries& out, std::string& error);

}  // namespace devcontroller
