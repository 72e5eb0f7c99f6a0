#include "base/tabwriter.h"

#include <algorithm>
#include <vector>

#include "base/gotext.h"

namespace base {
namespace {

struct Cell {
  std::string_view text;
  int width;  // in runes
};

using Line = std::vector<Cell>;  // the last cell of a line is not tab-terminated

class Aligner {
 public:
  Aligner(const TabWriterOptions& options, std::vector<Line> lines, bool lastLineOpen)
      : options_(options), lines_(std::move(lines)), lastLineOpen_(lastLineOpen) {}

  std::string Run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  void writePadding(int textWidth, int cellWidth) {
    if (options_.padChar == '\t') {
      int tabs = options_.tabWidth == 0 ? 0 : (cellWidth - textWidth + options_.tabWidth - 1) / options_.tabWidth;
      out_.append(static_cast<size_t>(std::max(tabs, 0)), '\t');
      return;
    }
    out_.append(static_cast<size_t>(std::max(cellWidth - textWidth, 0)), options_.padChar);
  }

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        const Cell& c = line[j];
        out_ += c.text;
        if (j < widths_.size()) writePadding(c.width, widths_[j]);
      }
      if (i + 1 < lines_.size() || !lastLineOpen_) out_.push_back('\n');
    }
  }

  // Go's tabwriter format: widths_ holds the widths of the columns left of
  // the one examined; each block of lines with a cell there gets one width.
  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t current = line0; current < line1; ++current) {
      if (column + 1 >= lines_[current].size()) continue;
      writeLines(line0, current);
      line0 = current;
      int width = options_.minWidth;
      for (; current < line1; ++current) {
        const Line& line = lines_[current];
        if (column + 1 >= line.size()) break;
        width = std::max(width, line[column].width + options_.padding);
      }
      widths_.push_back(width);
      format(line0, current);
      widths_.pop_back();
      line0 = current;
      // The line at `current` has no cell in this column: the loop skips it.
    }
    writeLines(line0, line1);
  }

  TabWriterOptions options_;
  std::vector<Line> lines_;
  bool lastLineOpen_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text, const TabWriterOptions& options) {
  std::vector<Line> lines;
  size_t start = 0;
  bool lastLineOpen = false;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool open = end == std::string_view::npos;
    std::string_view lineText = text.substr(start, open ? std::string_view::npos : end - start);
    if (open && lineText.empty()) break;
    Line line;
    size_t cellStart = 0;
    for (size_t tab; (tab = lineText.find('\t', cellStart)) != std::string_view::npos; cellStart = tab + 1) {
      std::string_view cell = lineText.substr(cellStart, tab - cellStart);
      line.push_back({cell, static_cast<int>(RuneCount(cell))});
    }
    std::string_view rest = lineText.substr(cellStart);
    line.push_back({rest, static_cast<int>(RuneCount(rest))});
    lines.push_back(std::move(line));
    if (open) {
      lastLineOpen = true;
      break;
    }
    start = end + 1;
  }
  return Aligner(options, std::move(lines), lastLineOpen).Run();
}

}  // namespace base
