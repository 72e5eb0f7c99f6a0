// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The built-in template files of each platform, looked up by file name. They
// are compiled into the program so that generated installation files always
// match the release.
#pragma once

#include <string_view>

#include "base/error.h"

// Each sub-namespace offers the same two lookups over its own files. A
// backslash in a name counts as a forward slash.
namespace templates::kubernetes {
// The file's text; "Asset NAME not found" for an unknown name.
base::Result<std::string_view> Asset(std::string_view name);
// Asset, aborting the program when the file is missing: a missing built-in
// template is a defect of the release, not something a user can mend.
std::string_view MustAsset(std::string_view name);
}  // namespace templates::kubernetes

namespace templates::swarm {
base::Result<std::string_view> Asset(std::string_view name);
std::string_view MustAsset(std::string_view name);
}  // namespace templates::swarm
