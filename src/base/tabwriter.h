// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Column aligner with the semantics of Go's text/tabwriter (no flags): cells
// end at a tab, text after a line's last tab is not a cell, and each run of
// consecutive lines having a cell in a column shares that column's width.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace base {

struct TabWriterOptions {
  int minWidth = 0;    // minimal cell width, padding included
  int tabWidth = 8;    // width of a tab when padding with tabs
  int padding = 1;     // added to the widest cell of a block
  char padChar = ' ';  // '\t' pads with tabs, as Go does
};

// Aligns the whole text at once and returns it.
std::string AlignColumns(std::string_view text, const TabWriterOptions& options);

// The same, written to `out` in pieces as the lines are aligned, so that a
// large table is never held twice; the first write error ends the output.
Error AlignColumns(std::string_view text, const TabWriterOptions& options, Writer& out);

}  // namespace base
