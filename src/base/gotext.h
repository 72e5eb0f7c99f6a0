// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Go-compatible text helpers: the %q, %v and %g forms, UTF-8 decoding and the
// case rules that messages and name matching rely on. Written by hand because
// no library reproduces Go's exact output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError with width 1 for an invalid byte
  int width;      // bytes consumed (0 only at the end of the text)
};

// Decodes the rune starting at byte `pos` of `s`, as Go's utf8.DecodeRuneInString.
DecodedRune DecodeRune(std::string_view s, size_t pos);
// Appends the UTF-8 encoding of `r` (U+FFFD for an invalid rune).
void AppendRune(std::string& out, char32_t r);
// Number of runes in `s`, an invalid byte counting as one.
size_t RuneCount(std::string_view s);

// Whether Go's unicode.IsPrint holds for the rune.
bool IsPrint(char32_t r);

// Go's strconv.Quote: the text in double quotes with Go escapes.
std::string Quote(std::string_view s);
// Appends Go's escape of a rune that Quote does not print as it is:
// \n and its kin, \xNN below U+0020 and for DEL, else \uNNNN or \UNNNNNNNN.
void AppendEscape(std::string& out, char32_t r);

// Go's %v of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// Simple Unicode case mapping of every rune, as Go's strings.ToLower/ToUpper
// for one-to-one mappings.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Go's strings.EqualFold restricted to one-to-one case mappings.
bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefixFold(std::string_view s, std::string_view prefix);

// Go's strconv.FormatFloat(v, fmt, -1, bitSize) for fmt 'e', 'f' and 'g': the
// shortest text that reads back to the same value.
std::string FormatFloat(double v, char fmt, int bitSize = 64);
// Go's %g / %v of a float64.
inline std::string FormatFloatG(double v) { return FormatFloat(v, 'g', 64); }

// `s` without the ASCII white space (space, \t, \n, \v, \f, \r) at either
// end: Go's strings.TrimSpace for ASCII text.
std::string_view TrimASCIISpace(std::string_view s);

// The last element of a path, as Go's filepath.Base on this system.
std::string_view PathBase(std::string_view path);

}  // namespace base
