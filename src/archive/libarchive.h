// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// libarchive's C interface, inside its own namespace: its handle type is
// named `archive`, which would collide with our namespace of that name.
#pragma once

// The system headers libarchive pulls in are included first, outside the
// namespace, so that their include guards keep them global.
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

namespace libarchive {
extern "C" {
#include <archive.h>
#include <archive_entry.h>
}
}  // namespace libarchive
