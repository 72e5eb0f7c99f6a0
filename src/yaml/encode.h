// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Writes a record through its type description as a YAML file that
// Unmarshal reads back unchanged: fields in declaration order under their
// `yaml` tag names ("omitempty" leaves out null references, empty texts and
// lists, zero numbers), multi-line texts as literal blocks, and texts that
// Resolve would take for another type double-quoted.
#pragma once

#include <string>

#include "base/error.h"
#include "reflect/type.h"

namespace yaml {

base::Result<std::string> Marshal(reflect::Value value);

}  // namespace yaml
