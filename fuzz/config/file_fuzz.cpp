// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// TOML or YAML documents (chosen by the first byte) decoded into a record.
#include "config/file.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto format = data[0] % 2 == 0 ? config::file::Format::toml : config::file::Format::yaml;
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  config::testrecords::options o{};
  if (!config::file::DecodeContent(content, format, "fuzz", reflect::ValueOf(o))) fuzzing::EncodeBack(o);
  return 0;
}
