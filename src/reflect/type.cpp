// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "reflect/type.h"

#include <array>

namespace reflect {

std::string_view KindName(Kind kind) {
  // Indexed by the enumerator's value, so the names must stay in enum order. A missing name would
  // leave an empty last entry, which the assertion below catches.
  static constexpr std::array<std::string_view, static_cast<size_t>(Kind::Struct) + 1> names = {
      "invalid", "bool",   "int",     "int8",    "int16", "int32", "int64", "uint",   "uint8",  "uint16",
      "uint32",  "uint64", "float32", "float64", "map",   "ptr",   "slice", "string", "struct",
  };
  static_assert(names.back() == "struct", "one name per kind");
  return names[static_cast<size_t>(kind)];
}

int BitSize(Kind kind) {
  switch (kind) {
    case Kind::Int8:
    case Kind::Uint8:
      return 8;
    case Kind::Int16:
    case Kind::Uint16:
      return 16;
    case Kind::Int32:
    case Kind::Uint32:
    case Kind::Float32:
      return 32;
    default:
      return 64;
  }
}

// These range tests rely on the signed kinds, and likewise the unsigned ones, standing together in
// the enum.
bool IsSignedInt(Kind kind) { return kind >= Kind::Int && kind <= Kind::Int64; }
bool IsUnsignedInt(Kind kind) { return kind >= Kind::Uint && kind <= Kind::Uint64; }
bool IsFloat(Kind kind) { return kind == Kind::Float32 || kind == Kind::Float64; }

const Field* Type::FieldByName(std::string_view fieldName) const {
  for (const Field& f : fields) {
    if (f.name == fieldName) return &f;
  }
  // A hit points into `fields`, so it holds only while that vector is unchanged.
  return nullptr;
}

namespace {

// Go's strconv.Unquote for the escapes that tags use; false on a bad text.
bool unquote(std::string_view quoted, std::string& out) {
  // A lone quote is both front and back; the size test rejects it before size() - 2 can wrap
  // around.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  out.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Steps onto the escaped character; a body that ends in a backslash has none and fails.
    if (++i >= body.size()) return false;
    switch (body[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::string Lookup(std::string_view tag, std::string_view key) {
  std::string_view name;
  std::string_view quoted;
  // Pairs ahead of a malformed one are still found, since the walk stops only on reaching it. With
  // json:"a" yaml:"b" and key yaml, the first pair is skipped and b is returned.
  while (detail::NextTagPair(tag, name, quoted) == detail::TagStep::pair) {
    if (name == key) {
      std::string value;
      if (!unquote(quoted, value)) break;
      return value;
    }
  }
  return "";
}

const Type& TypeOfImpl<std::string>::get() {
  static const Type t = [] {
    Type t;
    t.kind = Kind::String;
    t.name = "string";
    detail::baseOps<std::string>(t);
    // The view refers to the record's own string, so changing that string can invalidate it.
    t.getString = [](const void* p) { return std::string_view(*static_cast<const std::string*>(p)); };
    t.setString = [](void* p, std::string v) { *static_cast<std::string*>(p) = std::move(v); };
    return t;
  }();
  return t;
}

namespace {
template <class D>
Type durationType(std::string name, Special special) {
  Type t;
  t.kind = Kind::Int64;
  t.name = std::move(name);
  // The kind is plain Int64, so this mark is what tells the two duration types apart from ordinary
  // integers.
  t.special = special;
  detail::baseOps<D>(t);
  t.getInt = [](const void* p) { return static_cast<const D*>(p)->ns; };
  t.setInt = [](void* p, int64_t v) { static_cast<D*>(p)->ns = v; };
  return t;
}
}  // namespace

const Type& TypeOfImpl<base::TimeDuration>::get() {
  static const Type t = durationType<base::TimeDuration>("time.Duration", Special::timeDuration);
  return t;
}

const Type& TypeOfImpl<base::ConfigDuration>::get() {
  static const Type t = durationType<base::ConfigDuration>("types.Duration", Special::configDuration);
  return t;
}

const Type& TypeOfImpl<base::FileOrContent>::get() {
  static const Type t = [] {
    Type t;
    t.kind = Kind::String;
    t.name = "tls.FileOrContent";
    detail::baseOps<base::FileOrContent>(t);
    t.getString = [](const void* p) { return std::string_view(static_cast<const base::FileOrContent*>(p)->String()); };
    t.setString = [](void* p, std::string v) { *static_cast<base::FileOrContent*>(p) = base::FileOrContent(std::move(v)); };
    return t;
  }();
  return t;
}

}  // namespace reflect
