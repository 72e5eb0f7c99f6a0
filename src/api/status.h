// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Turns a failed control API call into an error value that reads like the
// controller's own clients print it ("rpc error: code = ... desc = ...") and
// carries the status code for the callers that branch on it.
#pragma once

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

#include "base/error.h"

namespace api {

// The name of a status code as the controller's clients print it
// ("FailedPrecondition"); "Code(N)" for a value outside the known set.
std::string CodeName(int code);

// An error tagged rpcStatus with the call's code; success for an OK status.
base::Error StatusError(const grpc::Status& status);

}  // namespace api
