// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared by the configuration fuzz targets: whatever an input decodes into,
// the record must then survive the help path (defaults, encoding, flat list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/flag.h"
#include "config/generator.h"
#include "records.h"

namespace fuzzing {

inline std::vector<std::string> Split(const uint8_t* data, size_t size, char separator) {
  std::vector<std::string> out;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

inline void EncodeBack(config::testrecords::options& o) {
  // A list addressed as one record holds one element at most once decoded.
  if (o.Backends.size() > 1) o.Backends.resize(1);
  config::generator::Generate(reflect::ValueOf(o));
  (void)config::flag::Encode(reflect::ValueOf(o));
}

}  // namespace fuzzing
