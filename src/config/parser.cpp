// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/parser.h"

#include <algorithm>
#include <vector>

#include "base/gotext.h"
#include "base/strconv.h"
#include "config/fields.h"

namespace config::parser {

using reflect::Kind;

namespace {

// ----- labels to tree ---------------------------------------------------------

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Node* childByName(Node& node, std::string_view name) {
  for (Node& child : node.Children) {
    if (base::EqualFold(child.Name, name)) return &child;
  }
  return nullptr;
}

void insertPath(Node& root, const std::vector<std::string_view>& path, const std::string& value) {
  if (root.Name.empty()) root.Name = std::string(path[0]);
  Node* node = &root;
  for (size_t i = 1; i < path.size(); ++i) {
    Node* next = childByName(*node, path[i]);
    if (next == nullptr) {
      node->Children.push_back(Node{.Name = std::string(path[i])});
      next = &node->Children.back();
    }
    node = next;
  }
  node->Value = value;
}

// ----- binding ------------------------------------------------------------------

// The field a node names: declared name (or label-slice-as-struct name)
// compared ignoring case, embedded records searched in place.
const reflect::Field* findTypedField(const reflect::Type& record, Node& node) {
  if (record.kind != Kind::Struct) return nullptr;
  for (const reflect::Field& f : record.fields) {
    if (!f.exported) continue;
    if (f.embedded && f.type->kind == Kind::Struct) {
      if (const reflect::Field* inner = findTypedField(*f.type, node)) return inner;
      continue;
    }
    std::string matchName = reflect::Lookup(f.tag, TagLabelSliceAsStruct);
    if (matchName.empty()) matchName = std::string(f.name);
    if (base::EqualFold(matchName, node.Name)) {
      node.FieldName = std::string(f.name);
      return &f;
    }
  }
  return nullptr;
}

base::Error addMetadata(const reflect::Type& type, Node& node);

base::Error bindChildren(const reflect::Type& type, Node& node) {
  for (Node& child : node.Children) {
    if (base::Error err = addMetadata(type, child)) return err;
  }
  return {};
}

base::Error addMetadata(const reflect::Type& type, Node& node) {
  const reflect::Type& recordType = type.kind == Kind::Ptr ? *type.elem : type;
  const reflect::Field* field = findTypedField(recordType, node);
  if (field == nullptr) return base::Errorf("field not found, node: {}", node.Name);
  if (base::Error err = detail::CheckSupportedType(*field->type)) return err;

  const reflect::Type& fieldType = *field->type;
  node.Kind = fieldType.kind;
  node.Tag = std::string(field->tag);

  const bool section = detail::IsRecordOrPointerToRecord(fieldType) || fieldType.kind == Kind::Map;
  if (section) {
    const bool allowEmpty = reflect::Lookup(field->tag, TagLabel) == TagLabelAllowEmpty;
    if (node.Children.empty() && !allowEmpty) {
      return base::Errorf("{} cannot be a standalone element (type {})", node.Name, fieldType.name);
    }
    node.Disabled = !node.Value.empty() && !base::EqualFold(node.Value, "true") && allowEmpty;
  }
  if (node.Children.empty()) return {};

  if (detail::IsRecordOrPointerToRecord(fieldType)) return bindChildren(fieldType, node);

  if (fieldType.kind == Kind::Map) {
    const reflect::Type& elem = *fieldType.elem;
    for (Node& entry : node.Children) {
      entry.Kind = elem.kind;
      if (detail::IsRecordOrPointerToRecord(elem)) {
        if (base::Error err = bindChildren(elem, entry)) return err;
      } else if (elem.kind == Kind::Map && !entry.Children.empty()) {
        // The entries of an inner map have no type to be bound against.
        return base::Errorf("invalid node {}: the entry {} of a map of maps cannot hold nested keys (type {})",
                            node.Name, entry.Name, fieldType.name);
      }
    }
    return {};
  }

  if (fieldType.kind == Kind::Slice) {
    const reflect::Type& elem = *fieldType.elem;
    if (!reflect::Lookup(field->tag, TagLabelSliceAsStruct).empty()) return bindChildren(elem, node);
    for (Node& element : node.Children) {
      element.Kind = elem.kind;
      if (base::Error err = bindChildren(elem, element)) return err;
    }
    return {};
  }

  return base::Errorf("invalid node {}: {}", node.Name, reflect::KindName(fieldType.kind));
}

// ----- filling ------------------------------------------------------------------

base::Error fill(reflect::Value value, const Node& node);

// A bare integer in `unit`s, else a duration text.
base::Error setDuration(reflect::Value value, const std::string& text, int bits, int64_t unit) {
  if (auto n = base::ParseInt(text, 10, bits)) {
    int64_t ns;
    if (__builtin_mul_overflow(*n, unit, &ns)) {
      return base::Errorf("time: invalid duration {}: value out of range", base::Quote(text));
    }
    value.type->setInt(value.address, ns);
    return {};
  }
  auto d = base::ParseDuration(text);
  if (!d) return d.error();
  value.type->setInt(value.address, *d);
  return {};
}

base::Error setInt(reflect::Value value, const std::string& text, int bits) {
  switch (value.type->special) {
    case reflect::Special::configDuration:
      return setDuration(value, text, bits, base::kSecond);
    case reflect::Special::timeDuration:
      return setDuration(value, text, bits, base::kNanosecond);
    case reflect::Special::none:
      break;
  }
  auto n = base::ParseInt(text, 10, bits);
  if (!n) return n.error();
  value.type->setInt(value.address, *n);
  return {};
}

base::Error setUint(reflect::Value value, const std::string& text, int bits) {
  auto n = base::ParseUint(text, 10, bits);
  if (!n) return n.error();
  value.type->setUint(value.address, *n);
  return {};
}

base::Error setFloat(reflect::Value value, const std::string& text, int bits) {
  auto f = base::ParseFloat(text, bits);
  if (!f) return f.error();
  value.type->setFloat(value.address, *f);
  return {};
}

base::Error setBool(reflect::Value value, const std::string& text) {
  auto b = base::ParseBool(text);
  if (!b) return b.error();
  value.type->setBool(value.address, *b);
  return {};
}

// Scalars from text; `handled` is false for kinds that are not scalars.
base::Error setScalar(reflect::Value value, const std::string& text, bool& handled) {
  handled = true;
  const Kind kind = value.kind();
  if (kind == Kind::Bool) return setBool(value, text);
  if (kind == Kind::String) {
    value.type->setString(value.address, text);
    return {};
  }
  if (kind >= Kind::Int && kind <= Kind::Int64) return setInt(value, text, reflect::BitSize(kind));
  if (kind >= Kind::Uint && kind <= Kind::Uint64) return setUint(value, text, reflect::BitSize(kind));
  if (reflect::IsFloat(kind)) return setFloat(value, text, reflect::BitSize(kind));
  handled = false;
  return {};
}

base::Error setStruct(reflect::Value value, const Node& node) {
  for (const Node& child : node.Children) {
    reflect::Value field = detail::FieldByName(value, child.FieldName);
    if (!field) return base::Errorf("field not found, node: {} ({})", child.Name, child.FieldName);
    if (base::Error err = fill(field, child)) return err;
  }
  return {};
}

base::Error setPtr(reflect::Value value, const Node& node) {
  const reflect::Type& t = *value.type;
  void* target = t.target(value.address);
  if (target == nullptr) {
    target = t.allocate(value.address);
    if (t.elem->setDefaults) t.elem->setDefaults(target);
  }
  return fill({t.elem, target}, node);
}

base::Error setMap(reflect::Value value, const Node& node) {
  const reflect::Type& t = *value.type;
  for (const Node& child : node.Children) {
    reflect::Value element{t.elem, t.insert(value.address, child.Name)};
    detail::PrepareFreshElement(element);
    if (base::Error err = fill(element, child)) return err;
  }
  return {};
}

base::Error setSliceStruct(reflect::Value value, const Node& node) {
  const reflect::Type& t = *value.type;
  if (!reflect::Lookup(node.Tag, TagLabelSliceAsStruct).empty()) {
    if (node.Children.empty()) return base::Errorf("invalid slice: node {}", node.Name);
    t.resize(value.address, 1);
    reflect::Value element{t.elem, t.at(value.address, 0)};
    detail::PrepareFreshElement(element);
    return fill(element, node);
  }
  t.resize(value.address, node.Children.size());
  for (size_t i = 0; i < node.Children.size(); ++i) {
    reflect::Value element{t.elem, t.at(value.address, i)};
    detail::PrepareFreshElement(element);
    if (base::Error err = fill(element, node.Children[i])) return err;
  }
  return {};
}

base::Error setSlice(reflect::Value value, const Node& node) {
  const reflect::Type& t = *value.type;
  const reflect::Type& elem = *t.elem;
  if (detail::IsRecordOrPointerToRecord(elem)) return setSliceStruct(value, node);
  if (node.Value.empty()) return {};

  const Kind k = elem.kind;
  const bool scalar = k == Kind::Bool || k == Kind::String || (k >= Kind::Int && k <= Kind::Uint64) ||
                      reflect::IsFloat(k);
  if (!scalar) return base::Errorf("unsupported type: {}", elem.name);

  std::vector<std::string_view> pieces;
  std::string_view rest = node.Value;
  for (;;) {
    size_t comma = rest.find(',');
    pieces.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  t.resize(value.address, pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool handled;
    if (base::Error err =
            setScalar({&elem, t.at(value.address, i)}, std::string(base::TrimASCIISpace(pieces[i])), handled)) {
      return err;
    }
  }
  return {};
}

base::Error fill(reflect::Value value, const Node& node) {
  if (node.Disabled) return {};
  bool handled;
  if (base::Error err = setScalar(value, node.Value, handled); err || handled) return err;
  switch (value.kind()) {
    case Kind::Struct:
      return setStruct(value, node);
    case Kind::Ptr:
      return setPtr(value, node);
    case Kind::Map:
      return setMap(value, node);
    case Kind::Slice:
      return setSlice(value, node);
    default:
      return {};
  }
}

}  // namespace

base::Result<std::optional<Node>> DecodeToNode(const Labels& labels, std::string_view rootName,
                                               std::span<const std::string> filters) {
  std::optional<Node> root;
  // The map's order is the byte order of its keys, the order the tree is built in.
  for (const auto& [key, value] : labels) {
    if (!filters.empty() &&
        std::none_of(filters.begin(), filters.end(), [&](const std::string& f) { return base::HasPrefixFold(key, f); })) {
      continue;
    }
    std::vector<std::string_view> segments = splitDots(key);
    if (segments[0] != rootName) return base::Fail(base::Errorf("invalid label root {}", segments[0]));
    std::vector<std::string_view> path;
    for (std::string_view segment : segments) {
      if (segment.empty()) return base::Fail(base::Errorf("invalid element: {}", key));
      if (segment.front() == '[') {
        return base::Fail(
            base::Errorf("invalid leading character '[' in field name (bracket is a slice delimiter): {}", segment));
      }
      if (segment.back() == ']') {
        size_t open = segment.find('[');
        if (open == std::string_view::npos) return base::Fail(base::Errorf("invalid element: {}", key));
        path.push_back(segment.substr(0, open));
        path.push_back(segment.substr(open));
      } else {
        path.push_back(segment);
      }
    }
    if (!root) root.emplace();
    insertPath(*root, path, value);
  }
  return root;
}

base::Error AddMetadata(reflect::Value record, Node* root) {
  if (root == nullptr) return {};
  if (root->Children.empty()) return base::Errorf("invalid node {}: no child", root->Name);
  if (!record) return base::Error::New("nil structure");
  // The record stands for a pointer to it.
  root->Kind = Kind::Ptr;
  return bindChildren(*record.type, *root);
}

base::Error Fill(reflect::Value record, const Node* root) {
  if (!record || root == nullptr) return {};
  if (root->Kind == Kind::Invalid) return base::Errorf("missing node type: {}", root->Name);
  return fill(record, *root);
}

base::Error Decode(const Labels& labels, reflect::Value record, std::string_view rootName,
                   std::span<const std::string> filters) {
  auto node = DecodeToNode(labels, rootName, filters);
  if (!node) return node.error();
  Node* root = *node ? &**node : nullptr;
  if (base::Error err = AddMetadata(record, root)) return err;
  return Fill(record, root);
}

}  // namespace config::parser
