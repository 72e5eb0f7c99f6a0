// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// What the renderers and the JSON codec read from a record's type description:
// the keys of its fields under a tag, the fields merged in from embedded
// records, and the zero-value tests behind "omitempty".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reflect/type.h"

namespace render {

// The name and options of one tag value, as `json:"name,omitempty"`.
struct TagParts {
  std::string_view name;
  std::string_view options;  // after the first comma, "" without one
  bool Has(std::string_view option) const;
};
TagParts SplitTag(std::string_view value);

// Turns a field identifier into upper-case words joined by `separator`:
// "NotAfter" gives "NOT AFTER" with a space, "NOT_AFTER" with "_".
std::string FormatName(std::string_view identifier, char separator);

// How embedded records without a key of their own appear in an encoding.
enum class Embedding {
  merge,  // their fields join the enclosing record (JSON, TOML)
  nest,   // they are a field like any other, keyed by their identifier (YAML)
};

// One encoded field of a record: the chain of fields that leads to it (the
// embedded records it lives in first, the field itself last) and its key.
struct EncodedField {
  std::vector<const reflect::Field*> path;
  std::string key;
  bool omitEmpty = false;
};

// The encoded fields of `record` under tag `tagKey` ("json", "yaml", "toml"),
// in declaration order. A field without a key in its tag uses its identifier,
// lower-cased when `lowerCaseKeys` is set. With Embedding::merge, a field name
// found at several depths goes to the shallowest; two at the same depth cancel
// each other unless exactly one of them is named by its tag.
enum class KeyCase { asDeclared, lower };
std::vector<EncodedField> EncodedFields(const reflect::Type& record, std::string_view tagKey, Embedding embedding,
                                        KeyCase keyCase);

// The encoded fields of each record type a renderer meets, worked out once.
class FieldCache {
 public:
  FieldCache(std::string_view tagKey, Embedding embedding, KeyCase keyCase)
      : tagKey_(tagKey), embedding_(embedding), keyCase_(keyCase) {}
  const std::vector<EncodedField>& Of(const reflect::Type& record) {
    auto it = fields_.find(&record);
    if (it == fields_.end()) it = fields_.emplace(&record, EncodedFields(record, tagKey_, embedding_, keyCase_)).first;
    return it->second;
  }

 private:
  std::string_view tagKey_;
  Embedding embedding_;
  KeyCase keyCase_;
  std::unordered_map<const reflect::Type*, std::vector<EncodedField>> fields_;
};

// Follows the path of `field` inside the record at `record`; an empty Value
// when an embedded reference on the way is null.
reflect::Value FieldValue(const EncodedField& field, void* record);

// Whether a record counts as empty for "omitempty": never (JSON), or when
// every field is empty (YAML, TOML).
enum class RecordEmptiness { never, whenAllFieldsEmpty };
bool IsEmpty(reflect::Value value, RecordEmptiness records);

// The kind that decides how a value is written: durations and other named
// scalars share the kind of the type they are built on.
inline bool IsScalar(reflect::Kind kind) {
  return kind == reflect::Kind::Bool || reflect::IsSignedInt(kind) || reflect::IsUnsignedInt(kind) ||
         reflect::IsFloat(kind) || kind == reflect::Kind::String;
}

// Go's %v of a scalar cell: true/false, decimal, the shortest float text (a
// 32-bit float widened first), the text itself.
std::string FormatScalar(reflect::Value value);

}  // namespace render
