// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Type-description helpers shared by the decoders, the encoder and the
// default generator.
#pragma once

#include <string_view>

#include "base/error.h"
#include "reflect/type.h"

namespace config::detail {

// A record's field by declared name, looking through embedded records the
// way field promotion does; an invalid Value when there is none.
reflect::Value FieldByName(reflect::Value record, std::string_view name);

// Whether the type is a record or a pointer to one.
bool IsRecordOrPointerToRecord(const reflect::Type& type);

// Refuses field types the engine cannot represent: lists of lists or maps,
// maps with non-text keys, functions.
base::Error CheckSupportedType(const reflect::Type& type);

// Prepares a freshly created zero element of a list or map the way a new
// section is prepared: a record gets its defaults, a pointer to a record gets
// a new defaulted target.
void PrepareFreshElement(reflect::Value element);

}  // namespace config::detail
