// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Test helpers that walk a static configuration through its type description
// by JSON key paths such as "providers.docker.endpoint".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/gotext.h"
#include "reflect/type.h"

namespace testwalk {

using reflect::Kind;

// The field of a record whose JSON key is `key` (embedded records searched).
inline reflect::Value FieldByKey(reflect::Value record, std::string_view key) {
  for (const reflect::Field& f : record.type->fields) {
    if (!f.exported) continue;
    if (f.embedded) {
      if (reflect::Value found = FieldByKey(record.Field(f), key)) return found;
      continue;
    }
    std::string json = reflect::Lookup(f.tag, "json");
    if (json.substr(0, json.find(',')) == key) return record.Field(f);
  }
  return {};
}

enum class Create { no, yes };

// Follows a dotted key path from the root. With Create::yes what is absent is
// created the way the file decoder does (a new section or map entry gets its
// SetDefaults); with Create::no an absent step ends the walk with no value.
// The last element is returned as it is, so an absent section shows as absent.
inline reflect::Value Open(reflect::Value v, std::string_view path, Create create) {
  while (v) {
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    if (v.kind() == Kind::Ptr) {
      void* target = v.type->target(v.address);
      if (target == nullptr) {
        if (create == Create::no) return {};
        target = v.type->allocate(v.address);
        if (v.type->elem->setDefaults) v.type->elem->setDefaults(target);
      }
      v = {v.type->elem, target};
    }
    if (v.kind() == Kind::Struct) {
      v = FieldByKey(v, key);
    } else if (v.kind() == Kind::Map) {
      void* element = v.type->find(v.address, key);
      if (element == nullptr) {
        if (create == Create::no) return {};
        element = v.type->insert(v.address, key);
        if (v.type->elem->setDefaults) v.type->elem->setDefaults(element);
      }
      v = {v.type->elem, element};
    } else {
      return {};
    }
    if (dot == std::string_view::npos) return v;
    path.remove_prefix(dot + 1);
  }
  return {};
}

// A scalar or list as text (durations in their text form); a section as
// "absent" or "present".
inline std::string Text(reflect::Value v) {
  const reflect::Type& t = *v.type;
  if (t.special != reflect::Special::none) return base::FormatDuration(t.getInt(v.address));
  switch (t.kind) {
    case Kind::Bool:
      return t.getBool(v.address) ? "true" : "false";
    case Kind::String:
      return std::string(t.getString(v.address));
    case Kind::Float64:
      return base::FormatFloatG(t.getFloat(v.address));
    case Kind::Ptr:
      return t.isNull(v.address) ? "absent" : "present";
    case Kind::Slice: {
      std::vector<std::string> items;
      for (size_t i = 0; i < t.length(v.address); ++i) items.push_back(Text({t.elem, t.at(v.address, i)}));
      return base::FormatList(items);
    }
    default:
      if (reflect::IsSignedInt(t.kind)) return std::to_string(t.getInt(v.address));
      return "kind " + std::string(reflect::KindName(t.kind));
  }
}

// Every leaf under v as "path=text" lines, sections and map entries in order;
// members hidden from configuration are left out.
inline void Dump(reflect::Value v, const std::string& path, std::vector<std::string>& out) {
  const reflect::Type& t = *v.type;
  switch (t.kind) {
    case Kind::Ptr:
      if (t.isNull(v.address)) {
        out.push_back(path + "=absent");
      } else {
        Dump({t.elem, t.target(v.address)}, path, out);
      }
      return;
    case Kind::Struct:
      for (const reflect::Field& f : t.fields) {
        if (!f.exported || reflect::Lookup(f.tag, "label") == "-") continue;
        std::string json = reflect::Lookup(f.tag, "json");
        std::string key = json.substr(0, json.find(','));
        Dump(v.Field(f), f.embedded ? path : (path.empty() ? key : path + "." + key), out);
      }
      return;
    case Kind::Map: {
      std::vector<std::string> keys = t.keys(v.address);
      if (keys.empty()) out.push_back(path + "={}");
      for (const std::string& k : keys) Dump({t.elem, t.find(v.address, k)}, path + "." + k, out);
      return;
    }
    default:
      out.push_back(path + "=" + Text(v));
  }
}

}  // namespace testwalk
