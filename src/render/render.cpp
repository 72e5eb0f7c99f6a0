#include "render/render.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/tabwriter.h"
#include "base/terminal.h"
#include "render/fields.h"
#include "render/json.h"
#include "render/renderers.h"

namespace render {
namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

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
  return term::EscapeControls(text, /*keepLineFeeds=*/true);
}

struct Column {
  const reflect::Field* field;
  std::string header;
};

// An aligned table of the list's records, one column per scalar field.
base::Error renderText(base::Writer& out, reflect::Value list) {
  const reflect::Type* elem = list.type->elem;
  if (elem->kind == reflect::Kind::Ptr) elem = elem->elem;
  if (elem->kind != reflect::Kind::Struct) {
    return base::Errorf("cannot render text for slice of {}", base::Quote(reflect::KindName(elem->kind)));
  }

  std::vector<void*> rows;
  size_t n = list.type->length(list.address);
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    void* row = list.type->at(list.address, i);
    if (list.type->elem->kind == reflect::Kind::Ptr) row = list.type->elem->target(row);
    if (row != nullptr) rows.push_back(row);
  }

  std::vector<Column> columns;
  for (const reflect::Field& f : elem->fields) {
    if (!f.exported || !IsScalar(f.type->kind)) continue;
    std::string header = formatName(f.name, ' ');
    std::string tag = reflect::Lookup(f.tag, "text");
    if (tag == "-") continue;
    TagParts parts = SplitTag(tag);
    if (parts.Has("omitempty")) {
      bool allEmpty = true;
      for (void* row : rows) {
        if (!IsEmpty({f.type, f.In(row)}, RecordEmptiness::never)) {
          allEmpty = false;
          break;
        }
      }
      if (allEmpty) continue;
    }
    if (!parts.name.empty()) header = std::string(parts.name);
    columns.push_back({&f, std::string(trimSpace(header))});
  }

  std::string text;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) text.push_back('\t');
    text += columns[c].header;
  }
  text.push_back('\n');
  for (void* row : rows) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text.push_back('\t');
      text += terminalText(FormatScalar({columns[c].field->type, columns[c].field->In(row)}));
    }
    text.push_back('\n');
  }
  return base::AlignColumns(text, {.minWidth = 0, .tabWidth = 4, .padding = 2, .padChar = ' '}, out);
}

// Shell export lines of the record's scalar fields.
base::Error renderEnv(base::Writer& out, reflect::Value record) {
  std::string text;
  for (const reflect::Field& f : record.type->fields) {
    if (!f.exported || !IsScalar(f.type->kind)) continue;
    std::string name = formatName(f.name, '_');
    std::string tag = reflect::Lookup(f.tag, "env");
    if (tag == "-") continue;
    if (!tag.empty()) name = std::move(tag);
    text += "export ";
    text += trimSpace(name);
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
