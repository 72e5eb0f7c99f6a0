// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Fills a record from a YAML node through its type description, as the cluster
// file has always been read: keys are matched to the fields' `yaml` tag names
// (unknown keys are ignored), null leaves a field empty, and values of the
// wrong type are collected into one error listing each by line:
//
//   yaml: unmarshal errors:
//     line 3: cannot unmarshal !!str `80` into uint16
#pragma once

#include "base/error.h"
#include "reflect/type.h"
#include "yaml/document.h"

namespace yaml {

// Decodes `node` (null: nothing to decode) into `value`.
base::Error Unmarshal(const Node* node, reflect::Value value);

}  // namespace yaml
