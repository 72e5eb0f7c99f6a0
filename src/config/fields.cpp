// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/fields.h"

#include <fmt/format.h>

namespace config::detail {

using reflect::Kind;

// Answers questions about described types and readies new elements, without keeping state between
// calls. Lookup compares names exactly and searches a record's own fields before descending into
// embedded ones. The type check and the element preparation each look only as deep as a
// container's direct key or element, or a pointer's direct target.
reflect::Value FieldByName(reflect::Value record, std::string_view name) {
  if (!record || record.kind() != Kind::Struct) return {};
  for (const reflect::Field& f : record.type->fields) {
    if (f.name == name) return record.Field(f);
  }
  // Promoted fields come after the record's own, as a shallower field wins.
  for (const reflect::Field& f : record.type->fields) {
    if (f.embedded && f.type->kind == Kind::Struct) {
      if (reflect::Value found = FieldByName(record.Field(f), name)) return found;
    }
  }
  return {};
}

bool IsRecordOrPointerToRecord(const reflect::Type& type) {
  return type.kind == Kind::Struct || (type.kind == Kind::Ptr && type.elem->kind == Kind::Struct);
}

// Looks one level down only: a list of lists fails because Slice is not among the accepted element
// kinds, while a map passes on its key alone, whatever its values are.
base::Error CheckSupportedType(const reflect::Type& type) {
  switch (type.kind) {
    case Kind::Slice:
      switch (type.elem->kind) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::Int8:
        case Kind::Int16:
        case Kind::Int32:
        case Kind::Int64:
        case Kind::Uint:
        case Kind::Uint8:
        case Kind::Uint16:
        case Kind::Uint32:
        case Kind::Uint64:
        case Kind::Float32:
        case Kind::Float64:
        case Kind::Ptr:
        case Kind::String:
        case Kind::Struct:
          return {};
        default:
          return base::Errorf("unsupported slice type: {}", type.name);
      }
    case Kind::Map:
      if (type.key == nullptr || type.key->kind != Kind::String) {
        return base::Errorf("unsupported map key type: {}", type.key ? type.key->name : "invalid");
      }
      return {};
    default:
      return {};
  }
}

void PrepareFreshElement(reflect::Value element) {
  const reflect::Type& t = *element.type;
  if (t.kind == Kind::Struct) {
    if (t.setDefaults) t.setDefaults(element.address);
  } else if (t.kind == Kind::Ptr && t.isNull(element.address)) {
    // Only a null pointer reaches this, so an existing target keeps its contents. The target must
    // exist before defaults can be written into it.
    void* target = t.allocate(element.address);
    if (t.elem->setDefaults) t.elem->setDefaults(target);
  }
}

}  // namespace config::detail
