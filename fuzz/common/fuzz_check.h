// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Helpers shared by the fuzz targets: the input as text, split into parts,
// and a property check that stops the run (libFuzzer then saves the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `text` between `separator` bytes, at most `limit` of them (the
// last part keeps any further separators).
inline std::vector<std::string_view> Parts(std::string_view text, char separator, size_t limit = SIZE_MAX) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < limit) {
    size_t end = text.find(separator);
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  out.push_back(text);
  return out;
}

// A broken property: the message and both sides, then abort.
inline void Require(bool ok, const char* what, std::string_view left = {}, std::string_view right = {}) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n--- left (%zu bytes)\n%.*s\n--- right (%zu bytes)\n%.*s\n", what,
               left.size(), static_cast<int>(left.size()), left.data(), right.size(), static_cast<int>(right.size()),
               right.data());
  std::abort();
}

}  // namespace fuzzing
