// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/file.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <toml++/toml.h>

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/strconv.h"
#include "config/node.h"
#include "config/parser.h"
#include "yaml/document.h"

namespace config::file {

namespace {

// A document as the readers deliver it: scalars, lists and maps with text keys.
struct Raw {
  enum class Type { null, boolean, integer, unsignedInteger, floating, text, list, map, dateTime };
  Type type = Type::null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double floating = 0;
  std::string text;
  std::vector<Raw> list;
  std::map<std::string, Raw> map;  // ordered by key bytes: the order nodes are built in
};

// Kind names as messages print them.
std::string_view kindName(Raw::Type type) {
  switch (type) {
    case Raw::Type::null: return "invalid";
    case Raw::Type::boolean: return "bool";
    case Raw::Type::integer: return "int";
    case Raw::Type::unsignedInteger: return "uint64";
    case Raw::Type::floating: return "float64";
    case Raw::Type::text: return "string";
    case Raw::Type::list: return "slice";
    case Raw::Type::map: return "map";
    case Raw::Type::dateTime: return "struct";
  }
  return "invalid";
}

// ----- YAML -------------------------------------------------------------------------

// Deep nesting is refused rather than risking the stack, and the nodes that
// aliases copy are bounded so that a small document cannot expand without end
// (nodes written out in full are bounded by the document's own size).
constexpr yaml::Limits kYamlLimits{.maxDepth = 1000, .maxAliasNodes = 100'000, .scalarKeys = true, .mergeKeys = true};

constexpr std::string_view kMergeProblem = "yaml: map merge requires map or sequence of maps as the value";

base::Error yamlProblem(const yaml::Problem& p) {
  using Kind = yaml::Problem::Kind;
  switch (p.kind) {
    case Kind::Depth: return base::Errorf("yaml: line {}: exceeded max depth of {}", p.line, kYamlLimits.maxDepth);
    case Kind::UnknownAnchor: return base::Errorf("yaml: line {}: unknown anchor '{}' referenced", p.line, p.anchor);
    case Kind::Aliasing: return base::Error::New("yaml: document contains excessive aliasing");
    case Kind::ComplexKey: return base::Errorf("yaml: line {}: mappings and sequences cannot be map keys", p.line);
    case Kind::Merge: return base::Error::New(std::string(kMergeProblem));
    case Kind::Syntax:
    case Kind::DuplicateAnchor: break;
  }
  std::string msg = fmt::format("yaml: line {}, column {}: {}", p.line, p.column,
                                p.text.empty() ? "unknown problem parsing YAML content" : p.text);
  if (!p.context.empty()) msg += fmt::format(" ({} at line {}, column {})", p.context, p.contextLine, p.contextColumn);
  return base::Error::New(std::move(msg));
}

// A scalar as the reader delivers it: plain scalars and those explicitly
// tagged as null, bool, int or float are resolved, every other is text.
Raw yamlScalar(const yaml::Node& n) {
  const std::string_view tag = n.tag;
  const bool standard = tag.empty() || tag.starts_with("tag:yaml.org,2002:");
  const std::string_view shortTag = n.ShortTag();
  const bool explicitTyped =
      !tag.empty() && standard && (shortTag == "int" || shortTag == "float" || shortTag == "bool" || shortTag == "null");
  if (!((n.plain && standard && shortTag != "str") || explicitTyped)) {
    return Raw{.type = Raw::Type::text, .text = n.value};
  }
  const yaml::Resolved r = yaml::Resolve(n.value);
  switch (r.tag) {
    case yaml::Tag::Null: return Raw{};
    case yaml::Tag::Bool: return Raw{.type = Raw::Type::boolean, .boolean = r.boolean};
    case yaml::Tag::Int:
      if (r.isUnsigned) return Raw{.type = Raw::Type::unsignedInteger, .unsignedInteger = r.unsignedInteger};
      return Raw{.type = Raw::Type::integer, .integer = r.integer};
    case yaml::Tag::Float: return Raw{.type = Raw::Type::floating, .floating = r.floating};
    default: return Raw{.type = Raw::Type::text, .text = n.value};
  }
}

// The text form of a scalar used as a map key; a null key keeps its source text.
std::string keyText(const Raw& key, std::string_view source) {
  switch (key.type) {
    case Raw::Type::boolean: return key.boolean ? "true" : "false";
    case Raw::Type::integer: return std::to_string(key.integer);
    case Raw::Type::unsignedInteger: return std::to_string(key.unsignedInteger);
    case Raw::Type::floating: return base::FormatFloatG(key.floating);
    case Raw::Type::text: return key.text;
    default: return std::string(source);
  }
}

// The node as values: aliased nodes are copied, merge keys ("<<") fill in the
// keys a mapping does not set itself, and a key given twice keeps its last value.
base::Result<Raw> fromYaml(const yaml::Node& n) {
  if (n.IsScalar()) return yamlScalar(n);
  if (n.IsSequence()) {
    Raw r{.type = Raw::Type::list};
    for (const yaml::Node* item : n.children) {
      auto element = fromYaml(*item);
      if (!element) return element;
      r.list.push_back(std::move(*element));
    }
    return r;
  }
  Raw r{.type = Raw::Type::map};
  std::vector<Raw> merged;
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const yaml::Node& key = *n.children[i];
    auto value = fromYaml(*n.children[i + 1]);
    if (!value) return value;
    if (key.plain && key.value == "<<") {
      merged.push_back(std::move(*value));
    } else {
      r.map[keyText(yamlScalar(key), key.value)] = std::move(*value);
    }
  }
  for (Raw& source : merged) {
    std::vector<Raw*> maps;
    if (source.type == Raw::Type::map) maps.push_back(&source);
    for (Raw& element : source.list) {
      if (element.type == Raw::Type::map) maps.push_back(&element);
    }
    if (maps.empty() || (source.type == Raw::Type::list && maps.size() != source.list.size())) {
      return base::Fail(base::Error::New(std::string(kMergeProblem)));
    }
    for (Raw* m : maps) {
      for (auto& [k, v] : m->map) r.map.emplace(k, v);
    }
  }
  return r;
}

// The first document's top-level map; an empty document gives an empty map.
base::Result<Raw> readYaml(std::string_view content) {
  yaml::Document doc;
  if (!doc.Load(content, kYamlLimits)) return base::Fail(yamlProblem(doc.Problem()));
  const yaml::Node* root = doc.Root();
  if (root == nullptr) return Raw{.type = Raw::Type::map};
  auto document = fromYaml(*root);
  if (!document) return document;
  if (document->type == Raw::Type::null) return Raw{.type = Raw::Type::map};
  if (document->type != Raw::Type::map) {
    return base::Fail(base::Errorf("yaml: line {}: cannot unmarshal !!{} into a map of options", root->line,
                                   root->IsSequence() ? "seq" : "str"));
  }
  return document;
}

// ----- TOML -------------------------------------------------------------------------

Raw fromToml(const toml::node& node) {
  Raw r;
  if (const auto* table = node.as_table()) {
    r.type = Raw::Type::map;
    for (const auto& [key, value] : *table) r.map[std::string(key.str())] = fromToml(value);
  } else if (const auto* array = node.as_array()) {
    r.type = Raw::Type::list;
    for (const auto& element : *array) r.list.push_back(fromToml(element));
  } else if (const auto* s = node.as_string()) {
    r.type = Raw::Type::text;
    r.text = s->get();
  } else if (const auto* i = node.as_integer()) {
    r.type = Raw::Type::integer;
    r.integer = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    r.type = Raw::Type::floating;
    r.floating = f->get();
  } else if (const auto* b = node.as_boolean()) {
    r.type = Raw::Type::boolean;
    r.boolean = b->get();
  } else {
    r.type = Raw::Type::dateTime;  // dates, times and date-times
  }
  return r;
}

bool isTomlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a TOML scan stands: outside strings and comments, or inside one.
enum class TomlSpan { plain, comment, basicString, literalString, multiLineBasic, multiLineLiteral };

// Finds what the reader mishandles before it sees it. A document must be
// UTF-8: the reader asserts on some malformed bytes in keys. The reader's test
// for non-ASCII whitespace has undefined behaviour for many code points (é, ¡,
// 、), so no non-ASCII character may reach it:
// - outside strings and comments, where any is an error anyway, and after a
//   backslash, the scan refuses it;
// - at the start of a line continued by a backslash in a multi-line basic
//   string, where the reader tests for whitespace to trim, the scan returns
//   its offset so that the reader gets it as the equivalent escape.
// A quote opens a string only where a key or value may begin; elsewhere (1"x,
// 0k['x) the reader takes it as part of a bare token and so must this scan: in
// a value, a token runs from its first character to a blank, a comma or the
// end of the line, and brackets inside it open nothing.
base::Result<std::vector<size_t>> scanTomlText(std::string_view content) {
  std::vector<size_t> toEscape;
  size_t line = 1, column = 1;
  TomlSpan span = TomlSpan::plain;
  bool trimming = false;  // after a line-ending backslash, up to the next non-blank
  char previous = '\n';   // the last character outside strings and comments
  // Open brackets: '[' an array, '{' an inline table, 'h' a table header.
  std::vector<char> nesting;
  bool inValue = false;  // after "=", or inside an array
  bool inToken = false;  // inside a value token (or just after a string value)
  auto opensString = [&] {
    if (inValue) return !inToken;
    return std::string_view(" \t\r\n=[{,.").find(previous) != std::string_view::npos;
  };
  // Follows keys and values through an ASCII character outside strings.
  auto step = [&](char c) {
    switch (c) {
      case '=':
        if (inValue) break;
        inValue = true;
        inToken = false;
        return;
      case '[':
      case '{':
        if (inValue && inToken) break;
        nesting.push_back(inValue ? c : 'h');
        inValue = inValue && c == '[';
        inToken = false;
        return;
      case ']':
      case '}':
        if (nesting.empty()) break;
        // A closed array or inline table is a whole value: only a separator
        // may follow it. A closed header leaves keys.
        inValue = nesting.back() != 'h';
        inToken = inValue;
        nesting.pop_back();
        return;
      case ',':
        inValue = !nesting.empty() && nesting.back() == '[';
        inToken = false;
        return;
      case '\n':
        if (nesting.empty()) inValue = false;
        inToken = false;
        return;
      case ' ':
      case '\t':
      case '\r':
        inToken = false;
        return;
      default:
        break;
    }
    if (inValue) inToken = true;
  };
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const size_t start = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  content.remove_prefix(start);
  auto at = [&](size_t i, std::string_view text) { return content.substr(i, text.size()) == text; };
  for (size_t i = 0; i < content.size();) {
    base::DecodedRune r = base::DecodeRune(content, i);
    if (r.rune == base::kRuneError && r.width == 1) {
      return base::Fail(base::Errorf("toml: line {}, column {}: invalid UTF-8", line, column));
    }
    // Bytes taken in this step: one character, or a whole delimiter or escape.
    size_t width = static_cast<size_t>(r.width);
    switch (span) {
      case TomlSpan::plain:
        if (r.rune >= 0x80) {
          return base::Fail(
              base::Errorf("toml: line {}, column {}: unexpected character '{}' outside strings and comments", line,
                           column, content.substr(i, width)));
        }
        if (r.rune == '#') {
          span = TomlSpan::comment;
        } else if ((r.rune == '"' || r.rune == '\'') && opensString()) {
          const bool multiLine = at(i, r.rune == '"' ? R"(""")" : "'''");
          if (multiLine) width = 3;
          span = r.rune == '"' ? (multiLine ? TomlSpan::multiLineBasic : TomlSpan::basicString)
                               : (multiLine ? TomlSpan::multiLineLiteral : TomlSpan::literalString);
          if (inValue) inToken = true;  // the string is the value
        } else {
          step(static_cast<char>(r.rune));
        }
        previous = static_cast<char>(r.rune);
        break;
      case TomlSpan::comment:
        if (r.rune == '\n') {
          span = TomlSpan::plain;
          previous = '\n';
          step('\n');
        }
        break;
      case TomlSpan::basicString:
      case TomlSpan::multiLineBasic:
        if (trimming) {
          if (r.rune >= 0x80) toEscape.push_back(start + i);
          trimming = r.rune < 0x80 && isTomlBlank(static_cast<char>(r.rune));
        }
        if (r.rune == '\\' && i + 1 < content.size()) {
          // Escapes are ASCII: the reader tests what follows a backslash for
          // whitespace. In a multi-line string, blanks after a backslash must
          // end the line, which continues on the next non-blank.
          const bool continuation = span == TomlSpan::multiLineBasic && isTomlBlank(content[i + 1]);
          const size_t next = continuation ? content.find_first_not_of(" \t\r", i + 1) : i + 1;
          if (next != std::string_view::npos && static_cast<unsigned char>(content[next]) >= 0x80) {
            return base::Fail(base::Errorf("toml: line {}, column {}: invalid escape sequence", line, column));
          }
          if (continuation) {
            trimming = true;
          } else if (content[i + 1] != '\n') {
            width = 2;
          }
        } else if (span == TomlSpan::multiLineBasic ? at(i, R"(""")") : (r.rune == '"' || r.rune == '\n')) {
          if (span == TomlSpan::multiLineBasic) width = 3;
          if (r.rune == '\n') {  // an unterminated string ends at its line
            previous = '\n';
            step('\n');
          }
          span = TomlSpan::plain;
        }
        break;
      case TomlSpan::literalString:
        if (r.rune == '\'' || r.rune == '\n') {
          if (r.rune == '\n') {
            previous = '\n';
            step('\n');
          }
          span = TomlSpan::plain;
        }
        break;
      case TomlSpan::multiLineLiteral:
        if (at(i, "'''")) {
          width = 3;
          span = TomlSpan::plain;
        }
        break;
    }
    // A step of several bytes never holds a line feed.
    if (r.rune == '\n') {
      ++line;
      column = 1;
    } else {
      column += base::RuneCount(content.substr(i, width));
    }
    i += width;
  }
  return toEscape;
}

// `content` with the non-ASCII characters at the given offsets written as
// \uXXXX or \UXXXXXXXX escapes (Go's, which TOML shares for these), which
// stand for the same text in a basic string.
std::string withTomlEscapes(std::string_view content, const std::vector<size_t>& offsets) {
  std::string out;
  out.reserve(content.size() + offsets.size() * 10);
  size_t copied = 0;
  for (size_t offset : offsets) {
    base::DecodedRune r = base::DecodeRune(content, offset);
    out.append(content.substr(copied, offset - copied));
    base::AppendEscape(out, r.rune);
    copied = offset + static_cast<size_t>(r.width);
  }
  out.append(content.substr(copied));
  return out;
}

base::Result<Raw> readToml(std::string_view content) {
  auto toEscape = scanTomlText(content);
  if (!toEscape) return base::Fail(toEscape.error());
  std::string escaped;
  if (!toEscape->empty()) {
    escaped = withTomlEscapes(content, *toEscape);
    content = escaped;
  }
  try {
    toml::table table = toml::parse(content);
    return fromToml(table);
  } catch (const toml::parse_error& e) {
    return base::Fail(base::Errorf("toml: line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                                   e.description()));
  }
}

// ----- document to tree ----------------------------------------------------------

base::Result<std::string> getSimpleValue(const Raw& value) {
  switch (value.type) {
    case Raw::Type::boolean:
      return std::string(value.boolean ? "true" : "false");
    case Raw::Type::integer:
      return std::to_string(value.integer);
    case Raw::Type::unsignedInteger:
      return std::to_string(value.unsignedInteger);
    case Raw::Type::floating: {
      std::string text = base::FormatFloatFixed(value.floating, 6);
      if (text.ends_with(".000000")) text.resize(text.size() - 7);
      return text;
    }
    case Raw::Type::text:
      return value.text;
    default:
      return base::Fail(base::Errorf("unsupported simple value type: {}", kindName(value.type)));
  }
}

base::Error decodeRaw(Node& node, const std::map<std::string, Raw>& map, const std::vector<std::string>& filters) {
  for (const auto& [key, value] : map) {
    if (!filters.empty() &&
        std::none_of(filters.begin(), filters.end(), [&](const std::string& f) { return base::EqualFold(f, key); })) {
      continue;
    }
    Node child{.Name = key};
    switch (value.type) {
      case Raw::Type::boolean:
      case Raw::Type::integer:
      case Raw::Type::unsignedInteger:
      case Raw::Type::floating:
      case Raw::Type::text:
        child.Value = *getSimpleValue(value);
        break;
      case Raw::Type::map:
        if (base::Error err = decodeRaw(child, value.map, {})) return err;
        break;
      case Raw::Type::list: {
        std::string joined;
        bool first = true;
        for (size_t i = 0; i < value.list.size(); ++i) {
          const Raw& element = value.list[i];
          if (element.type == Raw::Type::map) {
            Node item{.Name = "[" + std::to_string(i) + "]"};
            if (base::Error err = decodeRaw(item, element.map, {})) return err;
            child.Children.push_back(std::move(item));
            continue;
          }
          auto text = getSimpleValue(element);
          if (!text) return text.error();
          if (!first) joined += ",";
          joined += *text;
          first = false;
        }
        child.Value = std::move(joined);
        break;
      }
      default:
        return base::Errorf("field {} uses unsupported type: {}", key, kindName(value.type));
    }
    node.Children.push_back(std::move(child));
  }
  return {};
}

void getFieldNames(const reflect::Type& type, std::vector<std::string>& out) {
  const reflect::Type& record = type.kind == reflect::Kind::Ptr ? *type.elem : type;
  if (record.kind != reflect::Kind::Struct) return;
  for (const reflect::Field& field : record.fields) {
    if (!field.exported) continue;
    const reflect::Type& t = *field.type;
    if (field.embedded && (t.kind == reflect::Kind::Struct ||
                           (t.kind == reflect::Kind::Ptr && t.elem->kind == reflect::Kind::Struct))) {
      getFieldNames(t, out);
    } else {
      out.emplace_back(field.name);
    }
  }
}

std::string extensionOf(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return base::ToLower(path.substr(i - 1));
  }
  return "";
}

}  // namespace

base::Error DecodeContent(std::string_view content, Format format, std::string_view path, reflect::Value record) {
  if (!record) return {};
  std::vector<std::string> rootFieldNames;
  getFieldNames(*record.type, rootFieldNames);

  auto document = format == Format::toml ? readToml(content) : readYaml(content);
  if (!document) return document.error();
  if (document->map.empty()) return base::Errorf("no configuration found in file: {}", path);

  Node root{.Name = std::string(parser::DefaultRootName)};
  if (base::Error err = decodeRaw(root, document->map, rootFieldNames)) return err;
  if (root.Children.empty()) return base::Errorf("no valid configuration found in file: {}", path);

  if (base::Error err = parser::AddMetadata(record, &root)) return err;
  return parser::Fill(record, &root);
}

base::Error Decode(const std::string& path, reflect::Value record) {
  if (!record) return {};
  auto content = base::ReadFile(path);
  if (!content) return content.error();
  const std::string ext = extensionOf(path);
  if (ext == ".toml") return DecodeContent(*content, Format::toml, path, record);
  if (ext == ".yaml" || ext == ".yml") return DecodeContent(*content, Format::yaml, path, record);
  return base::Errorf("unsupported file extension: {}", path);
}

}  // namespace config::file
