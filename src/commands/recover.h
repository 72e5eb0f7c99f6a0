// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The action of `recover`: asks a controller of a cluster that lost its
// quorum to recover.
#pragma once

#include <string_view>

#include "base/error.h"

namespace commands {

// Connects with `cluster` and `socket` as every cluster command does, calls
// Recover and closes the connection. Prints nothing.
base::Error RunRecover(std::string_view cluster, std::string_view socket);

}  // namespace commands
