// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The `version` command: which release is running, built by which toolchain
// for which platform.
#pragma once

#include <memory>

#include "base/writer.h"
#include "commands/spec/commands.h"

namespace commands {

// Writes the five-line report, without a final line feed.
base::Error GetPrint(base::Writer& out);

}  // namespace commands
