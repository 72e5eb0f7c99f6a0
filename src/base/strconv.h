// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Go's strconv parsing of booleans and numbers, with its exact error texts
// ("strconv.ParseInt: parsing \"x\": invalid syntax"), and fixed-point float
// text. Written by hand because option values must be read, and their errors
// worded, exactly as the configuration records have always been.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);

// strconv.ParseInt / ParseUint. `numberBase` 0 reads Go integer literals
// (0x, 0o, 0b prefixes, leading-0 octal, "_" between digits); otherwise 2..36.
// `bitSize` 0 means 64.
Result<int64_t> ParseInt(std::string_view s, int numberBase, int bitSize);
Result<uint64_t> ParseUint(std::string_view s, int numberBase, int bitSize);

// strconv.ParseFloat (bitSize 32 or 64): decimal and hexadecimal forms, "_"
// between digits, inf/infinity/nan in any letter case.
Result<double> ParseFloat(std::string_view s, int bitSize);

// strconv.FormatFloat(v, 'f', prec, 64): "0.500000", "+Inf", "NaN".
std::string FormatFloatFixed(double v, int prec);

}  // namespace base
