// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The control API's schema as the program registers it, so that generic
// protocol tooling can resolve the API's messages and service by name: the
// message types under their unqualified names in definition order, and the
// serialized schema under "api.proto". The registry is a constant table: it
// costs nothing at start-up, and the compressed form is made when first asked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace api::schema {

// The name the schema is registered under.
inline constexpr std::string_view kFileName = "api.proto";

// The message types of the schema, unqualified, in definition order.
std::span<const std::string_view> MessageTypes();

// The position of a message type in MessageTypes(), if the schema has it.
std::optional<size_t> FindMessageType(std::string_view name);

// The service's name, as in its method paths ("/API/<method>").
std::string_view ServiceName();

// The schema as a serialized google.protobuf.FileDescriptorProto.
std::string_view FileDescriptor();

// The same bytes gzip-compressed, as schema registries exchange them.
const std::string& CompressedFileDescriptor();

}  // namespace api::schema
