// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "commands/grpc_logs.h"

#include <grpc/support/log.h>

namespace commands {
namespace {

void discard(gpr_log_func_args*) {}

}  // namespace

void DisableGRPCLogs() {
  gpr_set_log_function(&discard);
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
}

}  // namespace commands
