// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Keeps the RPC library's own logging off the terminal.
#pragma once

namespace commands {

// Installs a logger that discards everything; called before any command is built.
void DisableGRPCLogs();

}  // namespace commands
