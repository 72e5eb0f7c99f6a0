// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "render/render.h"

#include <algorithm>
#include <functional>

#include "base/gotext.h"
#include "base/tabwriter.h"
#include "base/terminal.h"
#include "render/fields.h"
#include "render/json.h"
#include "render/renderers.h"

namespace render {
namespace {

// A value as text for a terminal: values come from the cluster, and control
// characters in them (an escape sequence in a node name) are written as
// escapes so that printing them cannot drive the terminal. Tabs and line
// feeds pass, as does every printable character.
std::string terminalText(std::string text) {
  bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || (c >= 0x80 && c != 0xc2);
  });
  // Bytes from 0x80 are parts of UTF-8 sequences; only a lead byte of 0xc2
  // can begin a C1 control (U+0080 to U+009F).
  if (plain) return text;
  return base::term::EscapeControls(text, /*keepLineFeeds=*/true);
}

using EachRow = std::function<void(const std::function<void(void* row)>&)>;

constexpr base::TabWriterOptions kTableLayout{.minWidth = 0, .tabWidth = 4, .padding = 2, .padChar = ' '};

// A column of the table and what a first pass over the rows learnt of it.
struct Column {
  const reflect::Field* field;
  std::string header;
  bool omitEmpty = false;
  bool empty = true;       // no row has a value in it
  size_t width = 0;        // of its widest cell, header included, in runes
  bool breaksLine = false;  // a cell holds a tab or a line feed
};

bool breaksLine(std::string_view cell) { return cell.find_first_of("\t\n") != std::string_view::npos; }

// An aligned table of the rows, one column per scalar field. Where no cell
// holds a tab or a line feed, every line has the same cells and each column
// is as wide as its widest cell: the table is then written as the rows come,
// without holding its text. Otherwise the text is built and aligned whole.
base::Error renderText(base::Writer& out, const reflect::Type* elem, const EachRow& each) {
  if (elem->kind != reflect::Kind::Struct) {
    return base::Errorf("cannot render text for slice of {}", base::Quote(reflect::KindName(elem->kind)));
  }

  std::vector<Column> candidates;
  for (const reflect::Field& f : elem->fields) {
    if (!f.exported || !IsScalar(f.type->kind)) continue;
    std::string header = FormatName(f.name, ' ');
    std::string tag = reflect::Lookup(f.tag, "text");
    if (tag == "-") continue;
    TagParts parts = SplitTag(tag);
    if (!parts.name.empty()) header = std::string(parts.name);
    header = std::string(base::TrimASCIISpace(header));
    candidates.push_back({.field = &f,
                          .header = header,
                          .omitEmpty = parts.Has("omitempty"),
                          .width = base::RuneCount(header),
                          .breaksLine = breaksLine(header)});
  }
  each([&](void* row) {
    for (Column& c : candidates) {
      reflect::Value value{c.field->type, c.field->In(row)};
      if (c.empty && !IsEmpty(value, RecordEmptiness::never)) c.empty = false;
      std::string cell = terminalText(FormatScalar(value));
      c.width = std::max(c.width, base::RuneCount(cell));
      c.breaksLine = c.breaksLine || breaksLine(cell);
    }
  });
  std::vector<Column> columns;
  bool uniform = true;
  for (Column& c : candidates) {
    if (c.omitEmpty && c.empty) continue;
    uniform = uniform && !c.breaksLine;
    columns.push_back(std::move(c));
  }

  if (!uniform) {
    std::string text;
    auto addLine = [&](auto cellOf) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) text.push_back('\t');
        text += cellOf(columns[c]);
      }
      text.push_back('\n');
    };
    addLine([](const Column& c) { return c.header; });
    each([&](void* row) {
      addLine([&](const Column& c) { return terminalText(FormatScalar({c.field->type, c.field->In(row)})); });
    });
    return base::AlignColumns(text, kTableLayout, out);
  }

  // Every cell but a line's last is padded to its column's width.
  std::string buffer;
  base::Error err;
  auto addLine = [&](auto cellOf) {
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string cell = cellOf(columns[c]);
      buffer += cell;
      if (c + 1 < columns.size()) {
        size_t width = columns[c].width + static_cast<size_t>(kTableLayout.padding);
        buffer.append(width - base::RuneCount(cell), kTableLayout.padChar);
      }
    }
    buffer.push_back('\n');
    if (buffer.size() >= kWriteChunk) {
      if (!err) err = out.Write(buffer);
      buffer.clear();
    }
  };
  addLine([](const Column& c) { return c.header; });
  each([&](void* row) {
    if (!err) addLine([&](const Column& c) { return terminalText(FormatScalar({c.field->type, c.field->In(row)})); });
  });
  if (!err && !buffer.empty()) err = out.Write(buffer);
  return err;
}

// The rows of a list value, references followed and null ones left out.
EachRow listRows(reflect::Value list) {
  return [list](const std::function<void(void*)>& visit) {
    size_t n = list.type->length(list.address);
    for (size_t i = 0; i < n; ++i) {
      void* row = list.type->at(list.address, i);
      if (list.type->elem->kind == reflect::Kind::Ptr) row = list.type->elem->target(row);
      if (row != nullptr) visit(row);
    }
  };
}

base::Error renderText(base::Writer& out, reflect::Value list) {
  const reflect::Type* elem = list.type->elem;
  if (elem->kind == reflect::Kind::Ptr) elem = elem->elem;
  return renderText(out, elem, listRows(list));
}

// A JSON array of the rows, written as they are encoded.
base::Error streamJSON(base::Writer& out, const RowSource& rows) {
  std::string buffer = "[";
  JSONAppender json(buffer);
  base::Error err;
  bool first = true;
  rows.each([&](void* row) {
    if (err) return;
    if (!first) buffer.push_back(',');
    first = false;
    err = json.Append(reflect::Value{rows.type, row});
    if (!err && buffer.size() >= kWriteChunk) {
      err = out.Write(buffer);
      buffer.clear();
    }
  });
  if (err) return err;
  buffer += "]\n";
  return out.Write(buffer);
}

// Shell export lines of the record's scalar fields.
base::Error renderEnv(base::Writer& out, reflect::Value record) {
  std::string text;
  for (const reflect::Field& f : record.type->fields) {
    if (!f.exported || !IsScalar(f.type->kind)) continue;
    std::string name = FormatName(f.name, '_');
    std::string tag = reflect::Lookup(f.tag, "env");
    if (tag == "-") continue;
    if (!tag.empty()) name = std::move(tag);
    text += "export ";
    text += base::TrimASCIISpace(name);
    text.push_back('=');
    text += terminalText(FormatScalar(record.Field(f)));
    text.push_back('\n');
  }
  if (text.empty()) return {};
  return out.Write(text);
}

base::Error noRenderer(std::string_view format) {
  return base::Errorf("no renderer found for {}", base::Quote(format));
}

}  // namespace

base::Error RenderJSON(base::Writer& out, reflect::Value value) {
  base::Result<std::string> text = EncodeJSON(value);
  if (!text) return text.error();
  text->push_back('\n');
  return out.Write(*text);
}

base::Error Slice(std::string_view format, base::Writer& out, reflect::Value value) {
  if (!value) return base::Error::New("cannot render nil");
  if (value.kind() != reflect::Kind::Slice) {
    return base::Errorf("type {} is not a slice", base::Quote(reflect::KindName(value.kind())));
  }
  if (format == "text") return renderText(out, value);
  if (format == "json") return RenderJSON(out, value);
  if (format == "yaml") return RenderYAML(out, value);
  if (format == "toml") return RenderTOML(out, value);
  return noRenderer(format);
}

bool StreamRows(std::string_view format, base::Writer& out, const RowSource& rows, base::Error& err) {
  // An empty list is the null list, which each format writes its own way.
  if (rows.size == 0 || rows.type->kind != reflect::Kind::Struct) return false;
  if (format == "text") {
    err = renderText(out, rows.type, rows.each);
    return true;
  }
  // TOML has no list at the top: the rows are refused without being read.
  if (format == "toml") {
    err = TOMLTopLevelError();
    return true;
  }
  if (format == "yaml") return StreamYAML(out, rows, err);
  if (format != "json") return false;
  for (const reflect::Field& f : rows.type->fields) {
    // Strings and booleans cannot fail to encode: a row is written once the
    // ones before are.
    bool plain = f.type->kind == reflect::Kind::String || f.type->kind == reflect::Kind::Bool;
    if (!plain || f.type->special != reflect::Special::none || f.embedded) return false;
  }
  err = streamJSON(out, rows);
  return true;
}

base::Error Struct(std::string_view format, base::Writer& out, reflect::Value value) {
  if (!value) return base::Error::New("cannot nil");
  if (value.kind() == reflect::Kind::Ptr) {
    void* target = value.type->target(value.address);
    if (target == nullptr) return base::Error::New("cannot render nil");
    value = {value.type->elem, target};
  }
  if (value.kind() != reflect::Kind::Struct) {
    return base::Errorf("type {} is not a struct", base::Quote(reflect::KindName(value.kind())));
  }
  if (format == "json") return RenderJSON(out, value);
  if (format == "yaml") return RenderYAML(out, value);
  if (format == "toml") return RenderTOML(out, value);
  if (format == "env") return renderEnv(out, value);
  return noRenderer(format);
}

}  // namespace render
