// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/tabwriter.h"

#include <algorithm>
#include <vector>

#include "base/gotext.h"

namespace base {
namespace {

// A cell of the text: where it lies and its width in runes. Cells of all lines
// sit in one array; large tables have millions of them.
struct Cell {
  size_t offset;
  uint32_t length;
  uint32_t width;
};

// The text cut into cells: line i is cells [lineStarts[i], lineStarts[i + 1]),
// and a line's last cell is not tab-terminated.
struct Table {
  std::vector<Cell> cells;
  std::vector<size_t> lineStarts;
  bool lastLineOpen = false;

  size_t Lines() const { return lineStarts.size() - 1; }
  size_t CellsOf(size_t line) const { return lineStarts[line + 1] - lineStarts[line]; }
  const Cell& At(size_t line, size_t column) const { return cells[lineStarts[line] + column]; }
};

Table split(std::string_view text) {
  Table table;
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  table.cells.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\t')) + lines);
  table.lineStarts.reserve(lines + 1);
  table.lineStarts.push_back(0);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool open = end == std::string_view::npos;
    std::string_view line = text.substr(start, open ? std::string_view::npos : end - start);
    if (open && line.empty()) break;
    auto addCell = [&](size_t from, size_t to) {
      std::string_view cell = text.substr(from, to - from);
      table.cells.push_back({from, static_cast<uint32_t>(cell.size()), static_cast<uint32_t>(RuneCount(cell))});
    };
    size_t cellStart = start;
    for (size_t tab; (tab = line.find('\t', cellStart - start)) != std::string_view::npos; cellStart = start + tab + 1) {
      addCell(cellStart, start + tab);
    }
    addCell(cellStart, start + line.size());
    table.lineStarts.push_back(table.cells.size());
    if (open) {
      table.lastLineOpen = true;
      break;
    }
    start = end + 1;
  }
  return table;
}

class Aligner {
 public:
  Aligner(std::string_view text, const TabWriterOptions& options, const Table& table, Writer& out)
      : text_(text), options_(options), table_(table), out_(out) {}

  Error Run() {
    format(0, table_.Lines());
    flush();
    return err_;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  void flush() {
    if (!err_ && !buffer_.empty()) err_ = out_.Write(buffer_);
    buffer_.clear();
  }

  void writePadding(int textWidth, int cellWidth) {
    if (options_.padChar == '\t') {
      int tabs = options_.tabWidth == 0 ? 0 : (cellWidth - textWidth + options_.tabWidth - 1) / options_.tabWidth;
      buffer_.append(static_cast<size_t>(std::max(tabs, 0)), '\t');
      return;
    }
    buffer_.append(static_cast<size_t>(std::max(cellWidth - textWidth, 0)), options_.padChar);
  }

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to && !err_; ++i) {
      for (size_t j = 0; j < table_.CellsOf(i); ++j) {
        const Cell& c = table_.At(i, j);
        buffer_ += text_.substr(c.offset, c.length);
        if (j < widths_.size()) writePadding(static_cast<int>(c.width), widths_[j]);
      }
      if (i + 1 < table_.Lines() || !table_.lastLineOpen) buffer_.push_back('\n');
      if (buffer_.size() >= kChunk) flush();
    }
  }

  // Go's tabwriter format: widths_ holds the widths of the columns left of
  // the one examined; each block of lines with a cell there gets one width.
  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t current = line0; current < line1; ++current) {
      if (column + 1 >= table_.CellsOf(current)) continue;
      writeLines(line0, current);
      line0 = current;
      int width = options_.minWidth;
      for (; current < line1; ++current) {
        if (column + 1 >= table_.CellsOf(current)) break;
        width = std::max(width, static_cast<int>(table_.At(current, column).width) + options_.padding);
      }
      widths_.push_back(width);
      format(line0, current);
      widths_.pop_back();
      line0 = current;
      // The line at `current` has no cell in this column: the loop skips it.
    }
    writeLines(line0, line1);
  }

  std::string_view text_;
  TabWriterOptions options_;
  const Table& table_;
  Writer& out_;
  std::vector<int> widths_;
  std::string buffer_;
  Error err_;
};

}  // namespace

Error AlignColumns(std::string_view text, const TabWriterOptions& options, Writer& out) {
  Table table = split(text);
  return Aligner(text, options, table, out).Run();
}

std::string AlignColumns(std::string_view text, const TabWriterOptions& options) {
  StringWriter out;
  (void)AlignColumns(text, options, out);
  return out.Text();
}

}  // namespace base
