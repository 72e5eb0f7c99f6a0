// Output renderers: print a list of rows or one record, found through its type
// description, as an aligned text table, JSON, YAML, TOML or shell export lines.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/writer.h"
#include "reflect/type.h"

namespace render {

// Prints a list in the format "text", "json", "yaml" or "toml". The value must
// be a list itself, not a reference to one.
base::Error Slice(std::string_view format, base::Writer& out, reflect::Value value);

// Prints a record, or the record a reference points to, in the format "json",
// "yaml", "toml" or "env".
base::Error Struct(std::string_view format, base::Writer& out, reflect::Value value);

template <class T>
base::Error Slice(std::string_view format, base::Writer& out, const T& value) {
  return Slice(format, out, reflect::Value{&reflect::TypeOf<T>(), const_cast<T*>(&value)});
}

template <class T>
base::Error Struct(std::string_view format, base::Writer& out, const T& value) {
  return Struct(format, out, reflect::Value{&reflect::TypeOf<T>(), const_cast<T*>(&value)});
}

}  // namespace render
