// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/generator.h"

#include <algorithm>
#include <vector>

#include "config/fields.h"
#include "config/parser.h"

namespace config::generator {

using reflect::Kind;

namespace {

class generator {
 public:
  void fill(reflect::Value value) {
    switch (value.kind()) {
      case Kind::Struct:
        setStruct(value);
        break;
      case Kind::Ptr:
        setPtr(value);
        break;
      case Kind::Slice:
        setSlice(value);
        break;
      case Kind::Map:
        setMap(value);
        break;
      default:
        break;
    }
  }

  // A section, new or existing, gets its defaults (over what it held), then
  // its own sections.
  void setPtr(reflect::Value value) {
    const reflect::Type& t = *value.type;
    if (expanding(*t.elem)) return;
    void* target = t.target(value.address);
    if (target == nullptr) target = t.allocate(value.address);
    fillTarget({t.elem, target});
  }

  // The pointee of a section: defaults, then expansion.
  void fillTarget(reflect::Value target) {
    if (target.type->setDefaults) target.type->setDefaults(target.address);
    fill(target);
  }

 private:
  // A record type that is being expanded further up the same path: expanding
  // it again would never end, so a self-referencing section stays as it is.
  bool expanding(const reflect::Type& type) const {
    return std::find(path_.begin(), path_.end(), &type) != path_.end();
  }

  void setStruct(reflect::Value record) {
    if (expanding(*record.type)) return;
    path_.push_back(record.type);
    for (const reflect::Field& field : record.type->fields) {
      if (!field.exported || reflect::Lookup(field.tag, parser::TagLabel) == "-") continue;
      fill(record.Field(field));
    }
    path_.pop_back();
  }

  // A fresh element of a list or map, prepared as a new section would be.
  void fillFresh(reflect::Value element) {
    const reflect::Type& t = *element.type;
    if (t.kind == Kind::Ptr) {
      setPtr(element);
    } else {
      fillTarget(element);
    }
  }

  void setSlice(reflect::Value list) {
    const reflect::Type& t = *list.type;
    if (!detail::IsRecordOrPointerToRecord(*t.elem)) return;  // scalar lists stay as they are
    const reflect::Type& record = t.elem->kind == Kind::Ptr ? *t.elem->elem : *t.elem;
    if (expanding(record)) return;
    t.resize(list.address, 1);
    fillFresh({t.elem, t.at(list.address, 0)});
  }

  void setMap(reflect::Value map) {
    const reflect::Type& t = *map.type;
    const reflect::Type& record = t.elem->kind == Kind::Ptr ? *t.elem->elem : *t.elem;
    if (expanding(record)) return;
    fillFresh({t.elem, t.insert(map.address, BaseKeyName)});
  }

  std::vector<const reflect::Type*> path_;
};

}  // namespace

void Generate(reflect::Value record) {
  if (!record) return;
  // The record stands for a pointer to it: it is a section like any other.
  generator().fillTarget(record);
}

}  // namespace config::generator
