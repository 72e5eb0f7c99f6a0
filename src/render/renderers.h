// The serialisation renderers behind Slice and Struct; each writes one value
// whole or fails before writing.
#pragma once

#include "base/error.h"
#include "base/writer.h"
#include "reflect/type.h"

namespace render {

base::Error RenderJSON(base::Writer& out, reflect::Value value);
base::Error RenderYAML(base::Writer& out, reflect::Value value);
base::Error RenderTOML(base::Writer& out, reflect::Value value);

// What RenderTOML answers for a value that is neither a record nor a map,
// such as a list with rows.
base::Error TOMLTopLevelError();

}  // namespace render
