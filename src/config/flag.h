// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Command-line options: "--kubernetes.namespace=prod --force" read into a
// record through the node tree, and the record's flat option list for help.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/encoder.h"
#include "reflect/type.h"

namespace config::flag {

// Reads the flags at the front of args into "korvane.<name>" → value. The
// first argument that is not a flag ends the parse; "--" is consumed and ends
// it too. The record's type decides which flags take no value (booleans and
// sections) and which accumulate (lists).
base::Result<std::map<std::string, std::string>> Parse(const std::vector<std::string>& args, reflect::Value record);

// Parse, then decode the result into the record.
base::Error Decode(const std::vector<std::string>& args, reflect::Value record);

// The record's options as sorted rows named like flags ("kubernetes.namespace").
base::Result<std::vector<parser::Flat>> Encode(reflect::Value record);

}  // namespace config::flag
