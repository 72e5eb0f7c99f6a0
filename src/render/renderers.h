// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The serialisation renderers behind Slice and Struct; each writes one value
// whole or fails before writing.
#pragma once

#include "base/error.h"
#include "base/writer.h"
#include "reflect/type.h"
#include "render/render.h"

namespace render {

// Output is handed to the writer in pieces of about this size.
inline constexpr size_t kWriteChunk = 64 * 1024;

base::Error RenderJSON(base::Writer& out, reflect::Value value);
base::Error RenderYAML(base::Writer& out, reflect::Value value);
base::Error RenderTOML(base::Writer& out, reflect::Value value);

// What RenderTOML answers for a value that is neither a record nor a map,
// such as a list with rows.
base::Error TOMLTopLevelError();

// Writes the rows as RenderYAML writes a list holding them, one at a time,
// where they are records of strings and booleans (every listing). Otherwise
// false is returned, with nothing written.
bool StreamYAML(base::Writer& out, const RowSource& rows, base::Error& err);

}  // namespace render
