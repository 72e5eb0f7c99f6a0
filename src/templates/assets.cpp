// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/assets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "templates/embedded.h"

namespace templates {
namespace {

// Looks up built-in template texts by name in the table of one platform. The public Asset and
// MustAsset pass their own namespace's table to asset and mustAsset, which both end up in this
// linear search. An unknown name gives a null pointer here, an error from asset and an abort from
// mustAsset.
const StoredFile* find(std::span<const StoredFile> files, std::string_view name) {
  std::string canonical(name);
  // Only the requested name is converted, so stored names must use forward slashes: a\b matches
  // a/b.
  std::ranges::replace(canonical, '\\', '/');
  for (const StoredFile& file : files) {
    if (file.name == canonical) return &file;
  }
  return nullptr;
}

// The stored texts are kept uncompressed, so a found file is always readable.
base::Result<std::string_view> asset(std::span<const StoredFile> files, std::string_view name) {
  const StoredFile* file = find(files, name);
  if (file == nullptr) return base::Fail(base::Errorf("Asset {} not found", name));
  // A view of the stored text, not a copy.
  return file->text;
}

std::string_view mustAsset(std::span<const StoredFile> files, std::string_view name) {
  base::Result<std::string_view> text = asset(files, name);
  if (!text) {
    // A string_view need not end in a null character, so the length is passed as the precision,
    // which must be an int.
    std::fprintf(stderr, "asset: Asset(%.*s): %s\n", static_cast<int>(name.size()), name.data(),
                 text.error().Message().c_str());
    std::abort();
  }
  return *text;
}

}  // namespace
}  // namespace templates

namespace templates::kubernetes {
// storedFiles resolves to the table of the enclosing platform namespace.
base::Result<std::string_view> Asset(std::string_view name) { return asset(storedFiles, name); }
std::string_view MustAsset(std::string_view name) { return mustAsset(storedFiles, name); }
}  // namespace templates::kubernetes

namespace templates::swarm {
base::Result<std::string_view> Asset(std::string_view name) { return asset(storedFiles, name); }
std::string_view MustAsset(std::string_view name) { return mustAsset(storedFiles, name); }
}  // namespace templates::swarm
