// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The template files as the build stores them in the program (see embed.cmake);
// read through Asset and MustAsset of assets.h.
#pragma once

#include <span>
#include <string_view>

namespace templates {

struct StoredFile {
  std::string_view name;
  std::string_view text;
};

}  // namespace templates

namespace templates::kubernetes {
extern const std::span<const templates::StoredFile> storedFiles;
}  // namespace templates::kubernetes

namespace templates::swarm {
extern const std::span<const templates::StoredFile> storedFiles;
}  // namespace templates::swarm
