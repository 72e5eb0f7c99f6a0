// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The TOML writer. toml++ could write tables, but not in our layout: keys in
// declaration order, plain keys before sub-tables, every line indented by two
// spaces per level of its dotted path, and the configuration's durations as
// quoted text.
#include <cmath>
#include <unordered_map>

#include "base/duration.h"
#include "base/gotext.h"
#include "render/fields.h"
#include "render/renderers.h"

namespace render {
namespace {

// Fill level at which write hands the buffer on. It is no upper limit: the text that crosses it is
// appended whole first.
constexpr size_t kBufferSize = 4096;

// How a value takes part in a table.
enum class Shape { absent, scalar, array, table, tableArray };

// Follows a chain of references to its end. A null at any step gives an empty Value, which shapeOf
// reports as absent.
reflect::Value deref(reflect::Value v) {
  while (v && v.kind() == reflect::Kind::Ptr) {
    void* target = v.type->target(v.address);
    if (target == nullptr) return {};
    v = {v.type->elem, target};
  }
  return v;
}

// Judges by the declared type alone, so a list of records is recognised even when it has no items
// or null ones.
bool isTableType(const reflect::Type* t) {
  while (t->kind == reflect::Kind::Ptr) t = t->elem;
  return t->kind == reflect::Kind::Struct || t->kind == reflect::Kind::Map;
}

Shape shapeOf(reflect::Value v) {
  if (!v) return Shape::absent;
  switch (v.kind()) {
    case reflect::Kind::Struct:
      return Shape::table;
    case reflect::Kind::Map:
      return v.type->isNull(v.address) ? Shape::absent : Shape::table;
    case reflect::Kind::Slice:
      // A null list is left out, while an empty one of scalars is still written as "key = []".
      if (v.type->isNull(v.address)) return Shape::absent;
      return isTableType(v.type->elem) ? Shape::tableArray : Shape::array;
    default:
      return IsScalar(v.kind()) ? Shape::scalar : Shape::absent;
  }
}

// Keys outside this set are quoted. A dot matters most: a bare a.b would read as key b inside
// table a.
bool isBareKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void appendQuoted(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRune(s, i);
    // Advancing before the switch lets each case go straight on to the next rune with continue.
    i += static_cast<size_t>(r.width);
    switch (r.rune) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      default:
        break;
    }
    if (r.rune < 0x20 || r.rune == 0x7F) {
      out.append("\\u00");
      out.push_back(hex[r.rune >> 4]);
      out.push_back(hex[r.rune & 0xF]);
    } else {
      base::AppendRune(out, r.rune);  // invalid bytes become U+FFFD
    }
  }
  out.push_back('"');
}

void appendKey(std::string& out, std::string_view key) {
  if (isBareKey(key)) {
    out.append(key);
  } else {
    appendQuoted(out, key);
  }
}

// Writes a document depth first. The key vector is the dotted path of the current table; it is
// shared by all levels, so whoever pushes a name pops it again, on errors too. Text gathers in
// buffer_ and goes out in pieces, which makes Flush the necessary last call.
class TOMLEncoder {
 public:
  explicit TOMLEncoder(base::Writer& out) : out_(out) { buffer_.reserve(kBufferSize); }

  base::Error Table(std::vector<std::string>& key, reflect::Value v) {
    if (key.size() == 1) newline();  // a blank line between top-level tables
    // An empty path is the document itself, which has no header.
    if (!key.empty()) {
      std::string header = indent(key);
      header.push_back('[');
      appendPath(header, key);
      header.push_back(']');
      write(header);
      newline();
    }
    return members(key, v);
  }

  base::Error Flush() {
    drain();
    return err_;
  }

 private:
  // Hands the buffer to the writer; a write error is kept for Flush to return.
  void drain() {
    // After the first failed write nothing more reaches the writer, and the buffer is still
    // emptied so that it cannot grow.
    if (!err_ && !buffer_.empty()) err_ = out_.Write(buffer_);
    buffer_.clear();
  }

  struct Member {
    std::string_view key;
    reflect::Value value;
    Shape shape;
  };

  // Plain keys first, then sub-tables, each group in the order given.
  base::Error members(std::vector<std::string>& key, reflect::Value v) {
    std::vector<Member> list;
    // The members hold views of these strings, so they have to stay alive and unchanged until both
    // loops below are done.
    std::vector<std::string> mapKeys;
    if (v.kind() == reflect::Kind::Map) {
      mapKeys = v.type->keys(v.address);
      for (const std::string& k : mapKeys) add(list, k, deref({v.type->elem, v.type->find(v.address, k)}));
    } else {
      for (const EncodedField& f : fields_.Of(*v.type)) {
        // A present section counts as set even when it holds only zero values.
        reflect::Value fv = FieldValue(f, v.address);
        if (!fv || (f.omitEmpty && IsEmpty(fv, RecordEmptiness::whenAllFieldsEmpty))) continue;
        add(list, f.key, deref(fv));
      }
    }
    // The order of the two loops is required by TOML: a plain key written after a sub-table's
    // header would belong to that sub-table.
    for (const Member& m : list) {
      if (m.shape != Shape::scalar && m.shape != Shape::array) continue;
      // The name is on the path here just for the indentation: a key inside [a] makes a path of
      // two names and is indented by two spaces.
      key.emplace_back(m.key);
      std::string line = indent(key);
      appendKey(line, m.key);
      line.append(" = ");
      // The line is completed before it is written, so a value that cannot be encoded leaves no
      // half line in the buffer.
      base::Error err = element(line, m.value);
      key.pop_back();
      if (err) return err;
      write(line);
      newline();
    }
    for (const Member& m : list) {
      if (m.shape != Shape::table && m.shape != Shape::tableArray) continue;
      key.emplace_back(m.key);
      base::Error err = m.shape == Shape::table ? Table(key, m.value) : tableArray(key, m.value);
      key.pop_back();
      if (err) return err;
    }
    // write reports nothing itself; returning the kept error here lets the callers stop early.
    return err_;
  }

  static void add(std::vector<Member>& list, std::string_view key, reflect::Value v) {
    Shape shape = shapeOf(v);
    if (shape != Shape::absent) list.push_back({key, v, shape});
  }

  // Repeats the same [[path]] header for each item, with a blank line before it. Null items are
  // skipped, and a list without items leaves no trace in the output.
  base::Error tableArray(std::vector<std::string>& key, reflect::Value list) {
    size_t n = list.type->length(list.address);
    for (size_t i = 0; i < n; ++i) {
      reflect::Value item = deref({list.type->elem, list.type->at(list.address, i)});
      if (!item) continue;
      newline();
      std::string header = indent(key);
      header.append("[[");
      appendPath(header, key);
      header.append("]]");
      write(header);
      newline();
      if (base::Error err = members(key, item)) return err;
    }
    return err_;
  }

  base::Error element(std::string& out, reflect::Value v) {
    using reflect::Kind;
    Kind kind = v.kind();
    // Has to come before the integer tests: the duration is read with getInt and would otherwise
    // be written as a bare number.
    if (v.type->special == reflect::Special::configDuration) {
      appendQuoted(out, base::FormatDuration(v.type->getInt(v.address)));
    } else if (kind == Kind::Bool) {
      out.append(v.type->getBool(v.address) ? "true" : "false");
    } else if (reflect::IsSignedInt(kind)) {
      out.append(std::to_string(v.type->getInt(v.address)));
    } else if (reflect::IsUnsignedInt(kind)) {
      out.append(std::to_string(v.type->getUint(v.address)));
    } else if (reflect::IsFloat(kind)) {
      appendFloat(out, v.type->getFloat(v.address), kind == Kind::Float32 ? 32 : 64);
    } else if (kind == Kind::String) {
      appendQuoted(out, v.type->getString(v.address));
    } else if (kind == Kind::Slice) {
      out.push_back('[');
      size_t n = v.type->length(v.address);
      bool first = true;
      for (size_t i = 0; i < n; ++i) {
        reflect::Value item = deref({v.type->elem, v.type->at(v.address, i)});
        // Null items are dropped, so the comma depends on first and not on the index.
        if (!item) continue;
        if (!first) out.append(", ");
        first = false;
        if (base::Error err = element(out, item)) return err;
      }
      out.push_back(']');
    } else {
      // Reached for records or maps in a list within a list: only the outer list's direct element
      // type makes it a table array.
      return base::Errorf("toml: cannot encode a value of type {} inside an array", v.type->name);
    }
    return {};
  }

  static void appendFloat(std::string& out, double f, int bits) {
    if (std::isnan(f)) {
      out.append("nan");
    } else if (std::isinf(f)) {
      out.append(f > 0 ? "inf" : "-inf");
    } else {
      std::string text = base::FormatFloat(f, 'f', bits);
      // TOML would read "3" as an integer, so it becomes "3.0". The 'f' form has no exponent,
      // which leaves the point as the only thing to check.
      if (text.find('.') == std::string::npos) text.append(".0");
      out.append(text);
    }
  }

  // Two spaces for each name after the first: the path a.b.c gives four, and the empty path is
  // guarded because its size minus one would wrap around.
  static std::string indent(const std::vector<std::string>& key) {
    return std::string(key.empty() ? 0 : 2 * (key.size() - 1), ' ');
  }

  // Quotes name by name, so the path of "a" and "b.c" reads a."b.c".
  static void appendPath(std::string& out, const std::vector<std::string>& key) {
    for (size_t i = 0; i < key.size(); ++i) {
      if (i > 0) out.push_back('.');
      appendKey(out, key[i]);
    }
  }

  // Does nothing before the first text, which keeps a document that opens with a table from
  // starting with a blank line.
  void newline() {
    if (written_) write("\n");
  }

  void write(std::string_view text) {
    written_ = true;
    if (err_) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferSize) drain();
  }

  base::Writer& out_;
  std::string buffer_;
  // Whether anything was written at all; an empty buffer_ cannot tell, since drain empties it as
  // well.
  bool written_ = false;
  base::Error err_;
  FieldCache fields_{"toml", Embedding::merge, KeyCase::asDeclared};
};

}  // namespace

base::Error TOMLTopLevelError() { return base::Error::New("toml: top-level values must be Go maps or structs"); }

base::Error RenderTOML(base::Writer& out, reflect::Value value) {
  value = deref(value);
  if (!value) return {};
  // A null list, like a null value, succeeds with no output. An empty list that is not null goes
  // on to the top-level error.
  if (value.kind() == reflect::Kind::Slice && value.type->isNull(value.address)) return {};
  if (value.kind() != reflect::Kind::Struct && value.kind() != reflect::Kind::Map) return TOMLTopLevelError();
  TOMLEncoder encoder(out);
  std::vector<std::string> key;
  if (base::Error err = encoder.Table(key, value)) return err;
  return encoder.Flush();
}

}  // namespace render
