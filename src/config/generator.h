// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Expands an option record before its help is shown, so that every option
// appears with a meaningful default: absent sections are created with their
// defaults, maps get one "<name>" entry, lists of records one element.
#pragma once

#include <string_view>

#include "reflect/type.h"

namespace config::generator {

// The key of the placeholder entry added to every map.
inline constexpr std::string_view BaseKeyName = "<name>";

// Expands the record in place (the record's own SetDefaults included). A null
// record does nothing.
void Generate(reflect::Value record);

}  // namespace config::generator
