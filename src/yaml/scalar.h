// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// YAML 1.1 resolution of plain scalars, as the files velctl reads were first
// written for: which text is null, a boolean, an integer, a float, a
// timestamp, the merge key or a string. Readers resolve with it, and writers
// use it to find the texts that must be quoted to read back as texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace yaml {

enum class Tag { Null, Bool, Int, Float, Timestamp, Merge, Str };

struct Resolved {
  Tag tag = Tag::Str;
  bool boolean = false;
  // Int: the value in `integer`, or in `unsignedInteger` when only that fits.
  bool isUnsigned = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double floating = 0;
};

// The value of a plain (unquoted, untagged) scalar.
Resolved Resolve(std::string_view plain);

// "1:20", "-3:25:45.5": sexagesimal numbers, which YAML 1.1 readers other than
// Resolve take for floats.
bool IsBase60Float(std::string_view text);

// Whether a text must be quoted to read back as a text: what Resolve takes
// for another type, sexagesimal numbers, and texts shaped like floats that
// Resolve keeps as texts (out of range, "1e999", or with underscores, "._5")
// but other YAML 1.1 readers may not.
bool NeedsQuotes(std::string_view text);

// The tag name of a resolution: "null", "bool", "int", "float", "timestamp",
// "merge", "str".
std::string_view TagName(Tag tag);

}  // namespace yaml
