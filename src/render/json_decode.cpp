// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The JSON reader: nlohmann's parser feeds a small tree of our own that keeps
// each number's text, so that range checks and messages read as Go's
// ("json: cannot unmarshal number 1.5 into Go struct field X.y of type int64").
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/duration.h"
#include "base/gotext.h"
#include "render/fields.h"
#include "render/json.h"

namespace render {
namespace {

// Parses a document into a tree of nodes, then writes the tree into a typed value. DecodeJSON lets
// TreeBuilder consume the whole text first, so a syntax error is found before the target is
// touched. Decoder then walks the nodes and the type description side by side and stores values
// through the type's functions. A returned error ends the walk, while a type mismatch is only
// recorded and the walk continues. The recorded mismatch is not cleared, so a Decoder serves one
// document.
constexpr size_t kMaxDepth = 10000;

// `type` decides which of the other members has meaning; the rest keep their defaults.
struct Node {
  enum class Type { null, boolean, number, string, array, object } type = Type::null;
  bool boolean = false;
  bool integral = false;  // a number without fraction or exponent
  std::string text;       // string value, or the number as written
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // in document order
};

// Builds the tree from nlohmann's parse events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.type = Node::Type::boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v), true); }
  // The parser also reports integers beyond 64 bits here, with their original text. They count as
  // not integral, so an integer field refuses them, as it does 1e2.
  bool number_float(number_float_t, const string_t& text) override { return number(text, false); }
  bool string(string_t& v) override {
    Node n;
    n.type = Node::Type::string;
    // The parser lets a handler move from the string it passes, which saves a copy.
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Type::object); }
  bool key(string_t& k) override {
    // Each open container has its own slot in keys_, so a key waiting for its value is not
    // overwritten by the keys of a nested object.
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Type::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    // Returning false makes sax_parse return false, after which DecodeJSON asks Error() for the
    // message kept here.
    return false;
  }

  Node& Root() { return root_; }
  // The parser's message without its library prefix, or Go's wording for a
  // document cut short.
  std::string Error() const {
    // Checked first because stopping at the depth limit produces no parser message, leaving error_
    // empty.
    if (tooDeep_) return "json: exceeded max depth";
    if (error_.find("unexpected end of input") != std::string::npos) return "unexpected end of JSON input";
    std::string_view text = error_;
    // "[json.exception.parse_error.101] parse error at" becomes "json: parse error at".
    if (size_t close = text.find("] "); text.starts_with("[json.exception") && close != std::string_view::npos) {
      text.remove_prefix(close + 2);
    }
    return "json: " + std::string(text);
  }

 private:
  bool number(std::string text, bool integral) {
    Node n;
    n.type = Node::Type::number;
    n.integral = integral;
    n.text = std::move(text);
    return put(std::move(n));
  }
  bool put(Node n) {
    // With no container open, the value is the document itself.
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    Node& parent = *stack_.back();
    if (parent.type == Node::Type::array) {
      parent.items.push_back(std::move(n));
    } else {
      parent.members.emplace_back(std::move(keys_.back()), std::move(n));
    }
    return true;
  }
  bool open(Node::Type type) {
    // The limit also bounds the recursion of Decode, which goes one level deeper for each nested
    // container.
    if (stack_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    Node n;
    n.type = type;
    put(std::move(n));
    // put() moves the node into its parent, so its address can be taken only afterwards, from the
    // place where it now lives.
    Node* added = &root_;
    if (!stack_.empty()) {
      Node& parent = *stack_.back();
      added = parent.type == Node::Type::array ? &parent.items.back() : &parent.members.back().second;
    }
    stack_.push_back(added);
    // Arrays get a slot too, though they leave it unused, so that stack_ and keys_ have equal
    // length and close() can pop both.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  Node root_;
  std::vector<Node*> stack_;  // open containers; a parent never grows while a child is open
  std::vector<std::string> keys_;
  std::string error_;
  bool tooDeep_ = false;
};

// A record's type name as Go prints it in decoding errors: without its package.
std::string_view shortName(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

class Decoder {
 public:
  // Decodes `n` into `v`; returns an error that stops decoding. Type
  // mismatches are kept aside and reported by Mismatch() at the end.
  base::Error Decode(const Node& n, reflect::Value v) {
    using reflect::Kind;
    const reflect::Type& t = *v.type;
    // Null empties references, slices and maps. Any other kind keeps its value, and no mismatch is
    // recorded.
    if (n.type == Node::Type::null) {
      if (t.kind == Kind::Ptr) t.reset(v.address);
      if (t.kind == Kind::Slice) t.resize(v.address, 0);
      if (t.kind == Kind::Map) t.clear(v.address);
      return {};
    }
    if (t.kind == Kind::Ptr) {
      void* target = t.target(v.address);
      // An existing target is reused, so what the document does not mention in it stays as it was.
      if (target == nullptr) target = t.allocate(v.address);
      return Decode(n, {t.elem, target});
    }
    switch (n.type) {
      case Node::Type::boolean:
        if (t.kind != Kind::Bool) return mismatch("bool", t);
        t.setBool(v.address, n.boolean);
        return {};
      case Node::Type::string:
        if (t.kind == Kind::String) {
          t.setString(v.address, n.text);
          return {};
        }
        if (t.special == reflect::Special::configDuration) {
          base::Result<int64_t> ns = base::ParseDuration(n.text);
          // Unlike a mismatch, a text that does not parse as a duration is returned as an error
          // and ends decoding.
          if (!ns) return ns.error();
          t.setInt(v.address, *ns);
          return {};
        }
        return mismatch("string", t);
      case Node::Type::number:
        return decodeNumber(n, v);
      case Node::Type::array:
        return decodeArray(n, v);
      case Node::Type::object:
        if (t.kind == Kind::Struct) return decodeRecord(n, v);
        if (t.kind == Kind::Map) return decodeMap(n, v);
        return mismatch("object", t);
      default:
        return {};
    }
  }

  base::Error Mismatch() const { return mismatch_; }

 private:
  base::Error decodeNumber(const Node& n, reflect::Value v) {
    const reflect::Type& t = *v.type;
    std::string_view text = n.text;
    if (reflect::IsSignedInt(t.kind)) {
      int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      int bits = reflect::BitSize(t.kind);
      // For 8 bits the range is -128 to 127, so 128 is a mismatch. At 64 bits the bounds are
      // skipped, since from_chars has already rejected overflow and the shifts could not express
      // them.
      bool fits = n.integral && ec == std::errc() && end == text.data() + text.size() &&
                  (bits == 64 || (value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1))));
      if (!fits) return mismatch("number " + n.text, t);
      t.setInt(v.address, value);
      return {};
    }
    if (reflect::IsUnsignedInt(t.kind)) {
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      int bits = reflect::BitSize(t.kind);
      // For 8 bits the limit is 256, so 255 fits. At 64 bits the shift would be as wide as the
      // type, which is undefined, so that case is tested first.
      bool fits = n.integral && !text.starts_with('-') && ec == std::errc() && end == text.data() + text.size() &&
                  (bits == 64 || value < (uint64_t{1} << bits));
      if (!fits) return mismatch("number " + n.text, t);
      t.setUint(v.address, value);
      return {};
    }
    if (reflect::IsFloat(t.kind)) {
      double value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // 1e39 fits a double but exceeds the largest float, about 3.4e38, so a 32-bit field reports
      // a mismatch. Lost precision is not tested.
      bool fits = ec == std::errc() && std::isfinite(value) &&
                  (t.kind == reflect::Kind::Float64 || std::fabs(value) <= std::numeric_limits<float>::max());
      if (!fits) return mismatch("number " + n.text, t);
      t.setFloat(v.address, value);
      return {};
    }
    return mismatch("number", t);
  }

  base::Error decodeArray(const Node& n, reflect::Value v) {
    const reflect::Type& t = *v.type;
    if (t.kind != reflect::Kind::Slice) return mismatch("array", t);
    // Sized before the loop so that at() has an element for every index. Positions are not pushed
    // on fieldStack_, so a mismatch inside an element names only the enclosing fields.
    t.resize(v.address, n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (base::Error err = Decode(n.items[i], {t.elem, t.at(v.address, i)})) return err;
    }
    return {};
  }

  base::Error decodeMap(const Node& n, reflect::Value v) {
    const reflect::Type& t = *v.type;
    for (const auto& [key, child] : n.members) {
      fieldStack_.push_back(key);
      // The map is not cleared first, so decoding adds to the entries already there. A mismatched
      // value does not take its key out again.
      base::Error err = Decode(child, {t.elem, t.insert(v.address, key)});
      fieldStack_.pop_back();
      if (err) return err;
    }
    return {};
  }

  base::Error decodeRecord(const Node& n, reflect::Value v) {
    // Decoding a child may add other record types to the cache while this reference is in use.
    // That is harmless, as an unordered_map keeps references to its elements valid when it grows.
    const std::vector<EncodedField>& fields = fields_.Of(*v.type);
    // A key that occurs twice is decoded twice, in document order: a scalar ends with the later
    // value, while a nested record is filled from both.
    for (const auto& [key, child] : n.members) {
      const EncodedField* match = nullptr;
      for (const EncodedField& f : fields) {
        if (f.key == key) {
          match = &f;
          break;
        }
        // The first key equal but for case is only held in reserve, as an exact match further on
        // still wins. With fields "ID" and "id", the key "id" goes to the second and "Id" to the
        // first.
        if (match == nullptr && base::EqualFold(f.key, key)) match = &f;
      }
      if (match == nullptr) continue;
      // A nested record replaces record_, so the outer one is saved and put back, before the error
      // check, for the fields that follow.
      const reflect::Type* outer = record_;
      record_ = v.type;
      fieldStack_.push_back(match->key);
      base::Error err = Decode(child, fieldForWrite(*match, v.address));
      fieldStack_.pop_back();
      record_ = outer;
      if (err) return err;
    }
    return {};
  }

  // The field's value, allocating the embedded references on the way.
  static reflect::Value fieldForWrite(const EncodedField& field, void* record) {
    // The writing counterpart of FieldValue: where that stops at a null reference, this creates
    // the target. It runs before the child is decoded, so embedded references are allocated even
    // when the child is null or mismatched.
    void* address = record;
    for (size_t i = 0; i + 1 < field.path.size(); ++i) {
      const reflect::Field* f = field.path[i];
      address = f->In(address);
      if (f->type->kind == reflect::Kind::Ptr) {
        void* target = f->type->target(address);
        address = target != nullptr ? target : f->type->allocate(address);
      }
    }
    const reflect::Field* last = field.path.back();
    return {last->type, last->In(address)};
  }

  base::Error mismatch(std::string what, const reflect::Type& type) {
    // Only the first mismatch is kept. The result is an empty error either way, which lets callers
    // return it directly and decoding go on.
    if (mismatch_) return {};
    // The message pairs the innermost record with the full path from the top: a string for an
    // integer "port" in a record Spec under "spec" reads "Spec.spec.port". Outside any record,
    // even within a map, the shorter wording is used.
    if (record_ != nullptr && !fieldStack_.empty()) {
      std::string path;
      for (const std::string& part : fieldStack_) {
        if (!path.empty()) path.push_back('.');
        path += part;
      }
      mismatch_ = base::Errorf("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what,
                               shortName(record_->name), path, type.name);
    } else {
      mismatch_ = base::Errorf("json: cannot unmarshal {} into Go value of type {}", what, type.name);
    }
    return {};
  }

  base::Error mismatch_;
  const reflect::Type* record_ = nullptr;  // the innermost record being filled
  std::vector<std::string> fieldStack_;
  // Shared by the whole walk, so a long array of records has its field list worked out once.
  FieldCache fields_{"json", Embedding::merge, KeyCase::asDeclared};
};

}  // namespace

base::Error DecodeJSON(std::string_view text, reflect::Value target) {
  if (!target) return base::Error::New("json: Unmarshal(nil)");
  TreeBuilder builder;
  bool ok = false;
  try {
    // Parsing is strict by default: anything but white space after the document is a syntax error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return base::Errorf("json: {}", e.what());
  }
  if (!ok) return base::Error::New(builder.Error());
  Decoder decoder;
  // A stopping error takes precedence over a recorded mismatch. In both cases the values already
  // written stay in the target.
  if (base::Error err = decoder.Decode(builder.Root(), target)) return err;
  return decoder.Mismatch();
}

}  // namespace render
