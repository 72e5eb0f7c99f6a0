// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Configuration files in TOML or YAML read into a record: the document
// becomes a node tree whose top-level keys are matched to the record's
// fields (ignoring letter case; unknown top-level keys are dropped), then the
// tree is bound and filled like flags and environment variables.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "reflect/type.h"

namespace config::file {

enum class Format { toml, yaml };

// Reads the file, choosing the format by its extension (.toml, .yaml, .yml in
// any letter case). No record does nothing.
base::Error Decode(const std::string& path, reflect::Value record);

// Decodes a document already in memory; `path` only names it in messages.
base::Error DecodeContent(std::string_view content, Format format, std::string_view path, reflect::Value record);

}  // namespace config::file
