// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A ZIP archive as `restore`, `setup gen` (the bundle) and the UCP import read it.
#include "archive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::CheckArchive(fuzzing::Text(data, size), archive::kZip);
  return 0;
}
