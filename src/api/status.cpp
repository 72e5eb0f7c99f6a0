// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/status.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace api {

// Renders a gRPC status as error text. StatusError returns an empty error for OK, otherwise one
// built from the name CodeName gives, the status message and the numeric code. CodeName uses the
// code as an index, so the table must stay in numeric order: 9 gives "FailedPrecondition", 17
// gives "Code(17)".
std::string CodeName(int code) {
  static constexpr std::array<std::string_view, 17> names = {
      "OK",       "Canceled",           "Unknown",           "InvalidArgument", "DeadlineExceeded",
      "NotFound", "AlreadyExists",      "PermissionDenied",  "ResourceExhausted",
      "FailedPrecondition",             "Aborted",           "OutOfRange",      "Unimplemented",
      "Internal", "Unavailable",        "DataLoss",          "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(names.size())) return std::string(names[code]);
  return fmt::format("Code({})", code);
}

base::Error StatusError(const grpc::Status& status) {
  if (status.ok()) return {};
  int code = static_cast<int>(status.error_code());
  return base::Error::New(fmt::format("rpc error: code = {} desc = {}", CodeName(code), status.error_message()),
                          base::ErrorTag::rpcStatus, code);
}

}  // namespace api
