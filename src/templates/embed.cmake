# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Writes a C++ source that holds template files as string literals, so that the
# program carries its templates and never reads them at run time.
#
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<c++ namespace> -DFILES=<a|b|...> -P embed.cmake
#
# Each file keeps its base name and its text.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BytesLiteral.cmake)

set(body "")
set(table "")
set(index 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  velctl_bytes_literal("${path}" hex)
  file(SIZE "${path}" size)
  string(APPEND body "constexpr char file${index}[] =\n${hex};\n\n")
  string(APPEND table "    {\"${name}\", std::string_view(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the template files by embed.cmake; edit the templates instead.
#include \"templates/embedded.h\"

namespace ${NAMESPACE} {
namespace {

${body}constexpr templates::StoredFile files[] = {
${table}};

}  // namespace

const std::span<const templates::StoredFile> storedFiles{files};

}  // namespace ${NAMESPACE}
")

file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
