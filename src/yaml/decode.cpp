// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "yaml/decode.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/gotext.h"

namespace yaml {
namespace {

// The key of a field: the name in its `yaml` tag, else its identifier in lower case.
std::string keyOf(const reflect::Field& f) {
  // Options after the first comma are dropped: "port,omitempty" gives "port", and ",omitempty"
  // falls back to the field's name in lower case.
  std::string tag = reflect::Lookup(f.tag, "yaml");
  tag = tag.substr(0, tag.find(','));
  return tag.empty() ? base::ToLower(f.name) : tag;
}

// The largest value a field of this kind can hold, such as 65535 for Uint16; kinds not listed get
// the 64-bit limit.
uint64_t maxOf(reflect::Kind kind) {
  switch (kind) {
    case reflect::Kind::Uint8: return std::numeric_limits<uint8_t>::max();
    case reflect::Kind::Uint16: return std::numeric_limits<uint16_t>::max();
    case reflect::Kind::Uint32: return std::numeric_limits<uint32_t>::max();
    default: return std::numeric_limits<uint64_t>::max();
  }
}

// Walks the node tree and the type description together, writing values as it goes. A mismatch is
// recorded and decoding carries on with the next value, so the target may be partly filled when
// Finish returns an error.
class Decoder {
 public:
  base::Error Finish() const {
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const auto& e : errors_) text += "\n  " + e;
    return base::Error::New(std::move(text));
  }

  void Decode(const Node* n, reflect::Value v) {
    using reflect::Kind;
    const Kind kind = v.kind();
    const bool null = n == nullptr || n->IsNull();
    switch (kind) {
      case Kind::Ptr:
        if (null) {
          v.type->reset(v.address);
        } else if (v.type->elem->kind != Kind::Struct || n->IsMapping()) {
          Decode(n, {v.type->elem, v.type->allocate(v.address)});
        } else {
          mismatch(n, v.type->elem->name);
        }
        return;
      case Kind::Struct:
        // A null leaves the struct's fields as they are, while the pointer, slice, string and
        // unsigned cases clear their target.
        if (null) return;
        if (!n->IsMapping()) return mismatch(n, v.type->name);
        for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
          const Node* key = n->children[i];
          if (!key->IsScalar()) continue;
          for (const reflect::Field& f : v.type->fields) {
            // Names are compared exactly, case included. A key that appears twice is decoded twice
            // into the same field, so for a number the later valid value stands.
            if (f.exported && keyOf(f) == key->value) {
              Decode(n->children[i + 1], v.Field(f));
              break;
            }
          }
        }
        return;
      case Kind::Slice:
        // Emptied before any check, so a null or mismatched node leaves no old elements behind.
        v.type->resize(v.address, 0);
        if (null) return;
        if (!n->IsSequence()) return mismatch(n, v.type->name);
        v.type->resize(v.address, n->children.size());
        for (size_t i = 0; i < n->children.size(); ++i) Decode(n->children[i], {v.type->elem, v.type->at(v.address, i)});
        return;
      case Kind::String:
        if (null) return v.type->setString(v.address, {});
        if (!n->IsScalar()) return mismatch(n, "string");
        return v.type->setString(v.address, n->value);
      default:
        break;
    }
    if (reflect::IsUnsignedInt(kind)) {
      if (null) return v.type->setUint(v.address, 0);
      if (auto u = unsignedValue(*n, maxOf(kind))) return v.type->setUint(v.address, *u);
      return mismatch(n, v.type->name);
    }
    mismatch(n, v.type->name);
  }

 private:
  // A plain integer, or a float with an integral value, from 0 to `max`.
  static std::optional<uint64_t> unsignedValue(const Node& n, uint64_t max) {
    // A quoted or explicitly tagged number is refused. With a max of 65535, 8080 passes but 70000
    // and -1 do not; a float of 80.0 is taken as 80, 80.5 fails the floor test, and NaN fails the
    // range comparisons.
    if (!n.IsScalar() || !n.tag.empty() || !n.plain) return std::nullopt;
    const Resolved r = Resolve(n.value);
    if (r.tag == Tag::Int) {
      if (r.isUnsigned) return r.unsignedInteger <= max ? std::optional(r.unsignedInteger) : std::nullopt;
      if (r.integer >= 0 && static_cast<uint64_t>(r.integer) <= max) return static_cast<uint64_t>(r.integer);
    } else if (r.tag == Tag::Float && r.floating >= 0 && r.floating <= static_cast<double>(max) &&
               std::floor(r.floating) == r.floating) {
      return static_cast<uint64_t>(r.floating);
    }
    return std::nullopt;
  }

  void mismatch(const Node* n, std::string_view into) {
    std::string_view tag;
    std::string value;
    if (n->IsMapping()) {
      tag = "!!map";
    } else if (n->IsSequence()) {
      tag = "!!seq";
    } else {
      // Values over 10 bytes are cut to their first 7, so "abcdefghijk" is shown as "abcdefg...".
      value = n->value.size() > 10 ? " `" + n->value.substr(0, 7) + "...`" : " `" + n->value + "`";
      if (!n->tag.empty()) {
        tag = n->ShortTag();
      } else if (!n->plain) {
        tag = "str";
      } else {
        const Tag resolved = Resolve(n->value).tag;
        tag = resolved == Tag::Null ? "str" : TagName(resolved);
      }
    }
    // A local tag such as "!x" already carries its mark and is shown unchanged; a bare "str"
    // becomes "!!str".
    std::string shown = tag.starts_with("!") ? std::string(tag) : fmt::format("!!{}", tag);
    errors_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n->line, shown, value, into));
  }

  std::vector<std::string> errors_;
};

}  // namespace

base::Error Unmarshal(const Node* node, reflect::Value value) {
  Decoder decoder;
  decoder.Decode(node, value);
  return decoder.Finish();
}

}  // namespace yaml
