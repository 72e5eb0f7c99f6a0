// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The reverse of decoding: a filled record becomes a node tree, and a bound
// tree becomes the sorted flat list of options that help output shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "reflect/type.h"

namespace config::parser {

// One option row.
struct Flat {
  std::string Name;         // full dotted name
  std::string Description;
  std::string Default;      // the option's value in the encoded record
  reflect::Kind Kind = reflect::Kind::Invalid;  // kind of the option's field (of the entry, for maps)
  std::string Tag;          // the field's whole tag string
};

struct FlatOpts {
  std::string Case;       // "upper" (any letter case) for upper-case names, else lower case
  std::string Separator;  // between name segments
  bool SkipRoot = false;  // leave the root's own name out of the rows
};

// Whether empty texts and lists are left out of an encoded tree.
enum class OmitEmpty { no, yes };

base::Result<Node> EncodeToNode(reflect::Value record, std::string_view rootName, OmitEmpty omitEmpty);

// The rows of a tree bound with AddMetadata, sorted by name. No record gives
// no rows.
base::Result<std::vector<Flat>> EncodeToFlat(reflect::Value record, const Node& root, const FlatOpts& opts);

}  // namespace config::parser
