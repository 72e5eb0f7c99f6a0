// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Output renderers: print a list of rows or one record, found through its type
// description, as an aligned text table, JSON, YAML, TOML or shell export lines.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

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

// A list handed over row by row, as often as a renderer asks, so that a long
// listing need not exist as a list of records: `each` calls its argument with
// every row in order (the same record may be passed for each).
struct RowSource {
  const reflect::Type* type = nullptr;  // of a row: a record
  size_t size = 0;
  std::function<void(const std::function<void(void* row)>&)> each;
};

// Prints the rows as Slice prints a list holding them, where that needs no
// list: a table is written as the rows come, as are JSON and YAML of records
// of strings and booleans (every listing), and TOML refuses any rows.
// Otherwise false is returned, with nothing written, and the caller renders
// a list.
bool StreamRows(std::string_view format, base::Writer& out, const RowSource& rows, base::Error& err);

template <class T>
base::Error Slice(std::string_view format, base::Writer& out, const T& value) {
  return Slice(format, out, reflect::Value{&reflect::TypeOf<T>(), const_cast<T*>(&value)});
}

template <class T>
base::Error Struct(std::string_view format, base::Writer& out, const T& value) {
  return Struct(format, out, reflect::Value{&reflect::TypeOf<T>(), const_cast<T*>(&value)});
}

// Prints the `size` rows that `each` produces, in any format Slice accepts,
// holding them as a list only where the format needs it (see StreamRows).
template <class T>
base::Error Rows(std::string_view format, base::Writer& out, size_t size,
                 const std::function<void(const std::function<void(const T&)>&)>& each) {
  RowSource rows{&reflect::TypeOf<T>(), size, [&](const std::function<void(void*)>& visit) {
                      each([&](const T& row) { visit(const_cast<T*>(&row)); });
                    }};
  base::Error err;
  if (StreamRows(format, out, rows, err)) return err;
  std::vector<T> list;
  list.reserve(size);
  each([&](const T& row) { list.push_back(row); });
  return Slice(format, out, list);
}

}  // namespace render
