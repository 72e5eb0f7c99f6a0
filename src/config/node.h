// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The configuration node tree: every text source (flags, environment, files)
// becomes a tree of named nodes before it is bound to a record type and
// filled into the record; encoding a record for help goes the other way.
#pragma once

#include <string>
#include <vector>

#include "reflect/type.h"

namespace config {

// One node of the tree.
struct Node {
  std::string Name;         // path segment as the source spelled it: field, map key or "[0]"
  std::string Description;  // the field's description tag; set when encoding
  std::string FieldName;    // declared name of the bound field (or the map key when encoding)
  std::string Value;        // raw text of a leaf; list of scalars as comma-separated texts
  bool Disabled = false;    // an "allowEmpty" section that the source switched off
  reflect::Kind Kind = reflect::Kind::Invalid;  // kind of the bound field; Invalid until bound
  std::string Tag;          // the whole tag string of the bound field
  std::vector<Node> Children;  // in first-appearance order
};

}  // namespace config
