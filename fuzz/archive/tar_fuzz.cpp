// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A TAR stream as `restore` reads a backup archive.
#include "archive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::CheckArchive(fuzzing::Text(data, size), archive::kTar);
  return 0;
}
