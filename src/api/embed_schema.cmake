# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Writes the include file that carries the control API's schema into the
# program: the serialized descriptor set protoc wrote for api.proto, as a
# string literal, and the names of its messages in definition order.
#
#   cmake -DPROTO=<api.proto> -DDESCRIPTOR_SET=<api.desc> -DOUTPUT=<file.inc> -P embed_schema.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BytesLiteral.cmake)

velctl_bytes_literal("${DESCRIPTOR_SET}" hex)
file(SIZE "${DESCRIPTOR_SET}" size)

file(STRINGS "${PROTO}" declarations REGEX "^message [A-Za-z_][A-Za-z0-9_]*")
set(names "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^message ([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${declaration}")
  string(APPEND names "    \"${name}\",\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from proto/api.proto by embed_schema.cmake.
constexpr char kDescriptorSetBytes[] =
${hex};
constexpr std::string_view kDescriptorSet(kDescriptorSetBytes, ${size});

constexpr std::string_view kMessageNames[] = {
${names}};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
