// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The generic engine that turns flat label maps into a node tree, binds the
// tree to a record's type description and fills the record from it. The
// flag, environment and file decoders are built on these steps.
//
// A record is passed as a reflect::Value whose type is the record type and
// whose address is the record; a null address means "no record".
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "reflect/type.h"

namespace config::parser {

// Root name of the trees built from flags and files.
inline constexpr std::string_view DefaultRootName = "korvane";

// Tag keys read by the engine.
inline constexpr std::string_view TagLabel = "label";
inline constexpr std::string_view TagLabelAllowEmpty = "allowEmpty";
inline constexpr std::string_view TagLabelSliceAsStruct = "label-slice-as-struct";
inline constexpr std::string_view TagDescription = "description";

using Labels = std::map<std::string, std::string>;

// Builds the tree of dotted labels ("korvane.servers[0].url" = "x") under
// rootName. With filters, only labels starting with one of them (ignoring
// case) are read. No selected label gives no node and no error.
base::Result<std::optional<Node>> DecodeToNode(const Labels& labels, std::string_view rootName,
                                               std::span<const std::string> filters = {});

// Binds the tree to the record's type: field names, kinds, tags, switched-off
// sections. A null root is accepted and left alone.
base::Error AddMetadata(reflect::Value record, Node* root);

// Fills the record from a bound tree. A null root or record does nothing.
base::Error Fill(reflect::Value record, const Node* root);

// DecodeToNode, AddMetadata and Fill, stopping at the first error.
base::Error Decode(const Labels& labels, reflect::Value record, std::string_view rootName,
                   std::span<const std::string> filters = {});

}  // namespace config::parser
