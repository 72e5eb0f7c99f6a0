// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// JSON codec over type descriptions, with the encoding rules of Go's
// encoding/json: keys from `json` tags, "omitempty", embedded records merged,
// HTML-safe escapes, durations as integer nanoseconds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "reflect/type.h"

namespace render {

// Compact JSON of any value, without a trailing line feed. Fails only on a
// floating-point value JSON cannot hold (NaN, infinities).
base::Result<std::string> EncodeJSON(reflect::Value value);

// EncodeJSON of one value after another, appended to `out`; what it learns of
// the values' types is kept between them (for the rows of a long list).
class JSONAppender {
 public:
  explicit JSONAppender(std::string& out);
  ~JSONAppender();
  base::Error Append(reflect::Value value);

 private:
  struct State;
  std::string& out_;
  std::unique_ptr<State> state_;
};

// Fills the value from a JSON document. Keys match the `json` tag names (or
// identifiers) exactly or else without regard to case; unknown keys are
// ignored; absent references are allocated without defaults. A value of the
// wrong JSON type leaves its field untouched, decoding goes on, and the first
// such mismatch is returned; a syntax error or a bad duration text stops it.
base::Error DecodeJSON(std::string_view text, reflect::Value target);

template <class T>
base::Result<std::string> EncodeJSON(const T& value) {
  return EncodeJSON(reflect::Value{&reflect::TypeOf<T>(), const_cast<T*>(&value)});
}

template <class T>
base::Error DecodeJSON(std::string_view text, T& target) {
  return DecodeJSON(text, reflect::ValueOf(target));
}

}  // namespace render
