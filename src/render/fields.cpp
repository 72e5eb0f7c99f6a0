// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "render/fields.h"

#include <algorithm>
#include <cctype>

#include "base/gotext.h"

namespace render {

// Flattens the type description of a record into a list of encoded fields and reads values through
// that list. EncodedFields walks the record and its embedded records level by level, splits each
// tag into a key and options, settles key clashes and restores declaration order. FieldValue later
// follows a stored path to an address, and IsEmpty and FormatScalar interpret what lies there by
// its kind. The paths hold pointers into the type descriptions, which must therefore outlive the
// lists. No state is kept between calls.
bool TagParts::Has(std::string_view option) const {
  std::string_view rest = options;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Items are compared whole, so "omitempty" is not found inside a longer option that merely
    // contains it.
    if (item == option) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

TagParts SplitTag(std::string_view value) {
  size_t comma = value.find(',');
  // Both parts are views into `value`, which must outlive them. ",omitempty" gives an empty name
  // and the option "omitempty".
  if (comma == std::string_view::npos) return {value, {}};
  return {value.substr(0, comma), value.substr(comma + 1)};
}

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// A key that a JSON tag may give; any other tag name falls back to the
// identifier, as Go's encoder does.
bool isValidJSONKey(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view allowed = "!#$%&()*+-./:;<=>?@[]^_{|}~ ";
  for (size_t i = 0; i < name.size();) {
    base::DecodedRune r = base::DecodeRune(name, i);
    i += static_cast<size_t>(r.width);
    if (r.rune < 0x80) {
      char c = static_cast<char>(r.rune);
      if (std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != std::string_view::npos) continue;
      return false;
    }
    // Non-ASCII letters and digits are accepted; telling them apart from other
    // symbols would need tables that no key of ours needs.
  }
  return true;
}

struct Candidate {
  EncodedField field;
  std::vector<size_t> index;  // field positions from the outer record inwards
  bool tagged = false;
};

// Looks through one pointer at most, matching FieldValue, which follows one reference per step of
// a path. A pointer to a pointer yields null.
const reflect::Type* recordBehind(const reflect::Type* type) {
  if (type->kind == reflect::Kind::Ptr) type = type->elem;
  return type->kind == reflect::Kind::Struct ? type : nullptr;
}

}  // namespace

std::string FormatName(std::string_view identifier, char separator) {
  if (identifier.size() < 2) return base::ToUpper(identifier);
  std::string out;
  out.reserve(identifier.size() + 4);
  for (size_t i = 0; i < identifier.size(); ++i) {
    char c = identifier[i];
    bool boundary = false;
    if (i + 1 < identifier.size()) {
      char n = identifier[i + 1];
      boundary = (isUpper(c) && isLower(n)) || (isLower(c) && isUpper(n));
    }
    // A lower-to-upper step puts the separator after the current letter, an upper-to-lower step
    // before it. In "NotAfter" the "t" already adds one, so the test on out.back() stops "A" from
    // adding a second. In "HTTPServer" only "S" is a boundary, giving "HTTP SERVER". The i > 0
    // test prevents a leading separator and keeps back() off an empty string.
    if (i > 0 && boundary && out.back() != separator) {
      if (isUpper(c)) {
        out.push_back(separator);
        out.push_back(c);
      } else {
        out.push_back(toUpper(c));
        out.push_back(separator);
      }
    } else {
      out.push_back(toUpper(c));
    }
  }
  return out;
}

std::vector<EncodedField> EncodedFields(const reflect::Type& record, std::string_view tagKey, Embedding embedding,
                                        KeyCase keyCase) {
  struct Level {
    const reflect::Type* type;
    std::vector<const reflect::Field*> path;
    std::vector<size_t> index;
  };
  std::vector<Candidate> found;
  std::vector<const reflect::Type*> visited;
  std::vector<Level> next{{&record, {}, {}}};
  // Breadth first, so that shallower fields are met before deeper ones.
  while (!next.empty()) {
    std::vector<Level> current = std::move(next);
    next.clear();
    for (const Level& level : current) {
      // A type is expanded once, at its first place in the walk. This also ends the loop for a
      // record that embeds itself through a pointer.
      if (std::find(visited.begin(), visited.end(), level.type) != visited.end()) continue;
      visited.push_back(level.type);
      for (size_t i = 0; i < level.type->fields.size(); ++i) {
        const reflect::Field& f = level.type->fields[i];
        const reflect::Type* embeddedRecord = f.embedded ? recordBehind(f.type) : nullptr;
        // An unexported record embedded by value goes on, because its own exported fields may
        // still be merged. An unexported embedded pointer is dropped here.
        if (!f.exported && !(embeddedRecord && f.type->kind == reflect::Kind::Struct)) continue;
        std::string tag = reflect::Lookup(f.tag, tagKey);
        // Only the bare "-" hides a field; "-," passes this test and gives the key "-".
        if (tag == "-") continue;
        // The parts are views into the local `tag`, so the key has to be copied into a string
        // before this iteration ends.
        TagParts parts = SplitTag(tag);
        std::string_view name = parts.name;
        if (tagKey == "json" && !isValidJSONKey(name)) name = {};
        std::vector<const reflect::Field*> path = level.path;
        path.push_back(&f);
        std::vector<size_t> index = level.index;
        index.push_back(i);
        // An embedded record with a valid key of its own is not merged but handled below as an
        // ordinary field.
        if (embedding == Embedding::merge && embeddedRecord && name.empty()) {
          next.push_back({embeddedRecord, std::move(path), std::move(index)});
          continue;
        }
        // Stops an unexported embedded record that was let through above but not merged, being
        // keyed by its tag or nested.
        if (!f.exported) continue;
        Candidate c;
        c.tagged = !name.empty();
        c.field.key = c.tagged ? std::string(name)
                               : (keyCase == KeyCase::lower ? base::ToLower(f.name) : std::string(f.name));
        c.field.omitEmpty = parts.Has("omitempty");
        c.field.path = std::move(path);
        c.index = std::move(index);
        found.push_back(std::move(c));
      }
    }
  }

  // Among fields sharing a key, the shallowest wins; a tie cancels them all
  // unless exactly one of the shallowest is named by its tag.
  std::vector<bool> keep(found.size(), true);
  for (size_t i = 0; i < found.size(); ++i) {
    size_t depth = found[i].index.size();
    for (size_t j = 0; j < found.size(); ++j) {
      if (i == j || found[j].field.key != found[i].field.key) continue;
      size_t other = found[j].index.size();
      // With two fields at equal depth, one tagged and one not, the tagged one survives; if both
      // or neither are tagged, both go. Dropped fields still take part in the comparison, so a tie
      // at depth 1 also hides a field with that key at depth 2.
      if (other < depth || (other == depth && (found[j].tagged || !found[i].tagged))) {
        keep[i] = false;
        break;
      }
    }
  }
  std::vector<Candidate> kept;
  for (size_t i = 0; i < found.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(found[i]));
  }
  // Positions compare element by element, so {0}, {1,0}, {1,2}, {2} is the final order: merged
  // fields appear where their embedded record was declared.
  std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
  std::vector<EncodedField> out;
  out.reserve(kept.size());
  for (Candidate& c : kept) out.push_back(std::move(c.field));
  return out;
}

reflect::Value FieldValue(const EncodedField& field, void* record) {
  void* address = record;
  for (size_t i = 0; i + 1 < field.path.size(); ++i) {
    const reflect::Field* f = field.path[i];
    address = f->In(address);
    if (f->type->kind == reflect::Kind::Ptr) {
      address = f->type->target(address);
      // Only references before the last step are followed. If the field itself is a pointer, it is
      // returned as one, so that IsEmpty can test it for null.
      if (address == nullptr) return {};
    }
  }
  const reflect::Field* last = field.path.back();
  return {last->type, last->In(address)};
}

bool IsEmpty(reflect::Value v, RecordEmptiness records) {
  using reflect::Kind;
  Kind kind = v.kind();
  if (kind == Kind::Bool) return !v.type->getBool(v.address);
  if (reflect::IsSignedInt(kind)) return v.type->getInt(v.address) == 0;
  if (reflect::IsUnsignedInt(kind)) return v.type->getUint(v.address) == 0;
  // Negative zero compares equal to 0 and counts as empty; NaN does not.
  if (reflect::IsFloat(kind)) return v.type->getFloat(v.address) == 0;
  if (kind == Kind::String) return v.type->getString(v.address).empty();
  if (kind == Kind::Ptr || kind == Kind::Slice || kind == Kind::Map) return v.type->isNull(v.address);
  if (kind == Kind::Struct && records == RecordEmptiness::whenAllFieldsEmpty) {
    // Unexported fields are passed over, so a record without exported fields is empty. Nested
    // records are judged by the same rule through the recursion.
    for (const reflect::Field& f : v.type->fields) {
      if (f.exported && !IsEmpty(v.Field(f), records)) return false;
    }
    return true;
  }
  return false;
}

std::string FormatScalar(reflect::Value v) {
  using reflect::Kind;
  Kind kind = v.kind();
  if (kind == Kind::Bool) return v.type->getBool(v.address) ? "true" : "false";
  if (reflect::IsSignedInt(kind)) return std::to_string(v.type->getInt(v.address));
  if (reflect::IsUnsignedInt(kind)) return std::to_string(v.type->getUint(v.address));
  if (reflect::IsFloat(kind)) return base::FormatFloatG(v.type->getFloat(v.address));
  if (kind == Kind::String) return std::string(v.type->getString(v.address));
  return {};
}

}  // namespace render
