// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Label maps ("key=value" lines) through the node tree into a record.
#include "config/parser.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::parser::Labels labels;
  for (const std::string& line : fuzzing::Split(data, size, '\n')) {
    size_t eq = line.find('=');
    labels[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  config::testrecords::options o{};
  if (!config::parser::Decode(labels, reflect::ValueOf(o), config::parser::DefaultRootName)) fuzzing::EncodeBack(o);
  return 0;
}
