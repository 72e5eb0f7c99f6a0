// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/encoder.h"

#include <algorithm>

#include "base/duration.h"
#include "base/gotext.h"
#include "base/strconv.h"
#include "config/fields.h"
#include "config/parser.h"

namespace config::parser {

using reflect::Kind;

namespace {

// ----- record to tree -----------------------------------------------------------

// The text of a scalar; false for kinds that have none.
bool scalarText(reflect::Value value, std::string& out) {
  const Kind k = value.kind();
  const reflect::Type& t = *value.type;
  if (k == Kind::Bool) {
    out = t.getBool(value.address) ? "true" : "false";
  } else if (k >= Kind::Int && k <= Kind::Int64) {
    // Durations are integers too and come out as their raw count here; getNodeValue turns that
    // into readable text for the option list.
    out = std::to_string(t.getInt(value.address));
  } else if (k >= Kind::Uint && k <= Kind::Uint64) {
    out = std::to_string(t.getUint(value.address));
  } else if (reflect::IsFloat(k)) {
    out = base::FormatFloatFixed(t.getFloat(value.address), 6);
  } else if (k == Kind::String) {
    out = std::string(t.getString(value.address));
  } else {
    // `out` is left untouched, and false tells setValue to treat the value as a compound one.
    return false;
  }
  return true;
}

// Walks a value depth first and fills the node handed in by the caller. Scalars and lists of
// scalars become the node's Value; records, maps and lists of records become children. Names are
// set by the caller before the descent, and setSliceValue depends on them.
class encoderToNode {
 public:
  explicit encoderToNode(OmitEmpty omitEmpty) : omitEmpty_(omitEmpty == OmitEmpty::yes) {}

  base::Error setValue(Node& node, reflect::Value value) {
    std::string text;
    if (scalarText(value, text)) {
      node.Value = std::move(text);
      return {};
    }
    switch (value.kind()) {
      case Kind::Map:
        return setMapValue(node, value);
      case Kind::Ptr:
        // A pointer adds no level: its target is written into the same node. Null leaves the node
        // as it is and still counts as success, so setStructValue has to check for null itself.
        if (void* target = value.type->target(value.address)) return setValue(node, {value.type->elem, target});
        return {};
      case Kind::Slice:
        return setSliceValue(node, value);
      case Kind::Struct:
        return setStructValue(node, value);
      default:
        return {};
    }
  }

 private:
  // Decides before encoding whether a field gets no node. Empty maps and null record pointers are
  // dropped in both modes, empty texts and lists just under OmitEmpty::yes. Zero numbers and false
  // are kept, since they are real values. A null pointer to a scalar passes here and is dropped by
  // setStructValue.
  bool isSkippedField(const reflect::Type& type, reflect::Value value) const {
    switch (type.kind) {
      case Kind::String:
        return omitEmpty_ && type.getString(value.address).empty();
      case Kind::Ptr:
        return type.elem->kind == Kind::Struct && type.isNull(value.address);
      case Kind::Slice:
        return omitEmpty_ && type.length(value.address) == 0;
      case Kind::Map:
        return type.length(value.address) == 0;
      default:
        return false;
    }
  }

  base::Error setStructValue(Node& node, reflect::Value record) {
    for (const reflect::Field& field : record.type->fields) {
      // Comes before the type check, so a field that is unexported or tagged "-" may have a type
      // the encoder does not support.
      if (!field.exported || reflect::Lookup(field.tag, TagLabel) == "-") continue;
      if (base::Error err = detail::CheckSupportedType(*field.type)) return err;
      reflect::Value value = record.Field(field);
      if (isSkippedField(*field.type, value)) continue;

      std::string name(field.name);
      if (field.type->kind == Kind::Slice) {
        // The label renames the node while FieldName keeps the member's name. That difference is
        // how setSliceValue recognises a list addressed as one record.
        if (std::string asStruct = reflect::Lookup(field.tag, TagLabelSliceAsStruct); !asStruct.empty()) {
          name = std::move(asStruct);
        }
      }
      // An embedded record writes into the parent's node, so its fields become siblings of the
      // parent's own. In listingConfig, the connection options end up beside Format.
      if (field.embedded) {
        if (base::Error err = setValue(node, value)) return err;
        continue;
      }

      Node child{.Name = std::move(name),
                 .Description = reflect::Lookup(field.tag, TagDescription),
                 .FieldName = std::string(field.name)};
      if (base::Error err = setValue(child, value)) return err;
      if (field.type->kind == Kind::Ptr) {
        // Dropping the node keeps an unset pointer distinct from one that points to an empty text.
        if (field.type->elem->kind != Kind::Struct && field.type->isNull(value.address)) continue;
        // A record can be present and still yield no children, when all its fields were skipped.
        // Such a node is dropped unless labelled allowEmpty, where "true" records that the section
        // exists.
        if (field.type->elem->kind == Kind::Struct && child.Children.empty()) {
          if (reflect::Lookup(field.tag, TagLabel) != TagLabelAllowEmpty) continue;
          child.Value = "true";
        }
      }
      node.Children.push_back(std::move(child));
    }
    return {};
  }

  base::Error setMapValue(Node& node, reflect::Value map) {
    const reflect::Type& t = *map.type;
    for (const std::string& key : t.keys(map.address)) {
      // The key is also stored as FieldName, because getField looks the entry up by it later.
      Node child{.Name = key, .FieldName = key};
      if (base::Error err = setValue(child, {t.elem, t.find(map.address, key)})) return err;
      node.Children.push_back(std::move(child));
    }
    return {};
  }

  base::Error setSliceValue(Node& node, reflect::Value list) {
    const reflect::Type& t = *list.type;
    const reflect::Type& elem = *t.elem;
    const size_t n = t.length(list.address);
    // A list addressed as one record (label-slice-as-struct) is its single element.
    if (elem.kind == Kind::Struct && !base::EqualFold(node.Name, node.FieldName)) {
      // One record can stand for one element at most, so two entries are an error, while an empty
      // list leaves the node bare.
      if (n > 1) return base::Errorf("node {} has too many slice entries: {}", node.Name, n);
      if (n == 0) return {};
      return setValue(node, {&elem, t.at(list.address, 0)});
    }
    if (detail::IsRecordOrPointerToRecord(elem)) {
      for (size_t i = 0; i < n; ++i) {
        // Elements are named by position: [0], [1] and so on. The flattener recognises the leading
        // bracket, gives the element no row and joins its name without a separator.
        Node child{.Name = "[" + std::to_string(i) + "]"};
        if (base::Error err = setValue(child, {&elem, t.at(list.address, i)})) return err;
        node.Children.push_back(std::move(child));
      }
      return {};
    }
    std::string joined;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      std::string text;
      // Elements with no scalar text are passed over. The flag `first`, not the index, places the
      // commas, so skipping the first element leaves no leading comma. The numbers 80 and 443 give
      // "80, 443".
      if (!scalarText({&elem, t.at(list.address, i)}, text)) continue;
      if (!first) joined += ", ";
      joined += text;
      first = false;
    }
    node.Value = std::move(joined);
    return {};
  }

  bool omitEmpty_;
};

// ----- tree to rows -------------------------------------------------------------

// The value a child node stands for inside its parent's value; invalid when
// there is none (a missing map entry, a null pointer).
reflect::Value getField(reflect::Value value, const Node& child) {
  // An invalid parent gives an invalid child, so a missing entry or null pointer carries down
  // through its whole subtree.
  if (!value) return {};
  const reflect::Type& t = *value.type;
  switch (t.kind) {
    case Kind::Map: {
      void* element = t.find(value.address, child.FieldName);
      return element ? reflect::Value{t.elem, element} : reflect::Value{};
    }
    case Kind::Ptr: {
      void* target = t.target(value.address);
      if (target == nullptr) return {};
      reflect::Value pointee{t.elem, target};
      // For a pointer to a record the child names a field of the target, so the pointer and the
      // field lookup are resolved in one step.
      if (t.elem->kind != Kind::Struct) return pointee;
      return detail::FieldByName(pointee, child.FieldName);
    }
    case Kind::Struct:
      return detail::FieldByName(value, child.FieldName);
    default:
      return value;
  }
}

std::string getNodeValue(reflect::Value value, const Node& node) {
  // A section that has options shows "false" as its own default, whatever its options hold.
  if (node.Kind == Kind::Ptr && !node.Children.empty()) return "false";
  if (value.kind() != Kind::Int64) return node.Value;
  switch (value.type->special) {
    case reflect::Special::configDuration: {
      auto n = base::ParseInt(node.Value, 10, 64);
      // Integer division drops any part of a second: a count of 90 * kSecond reads "90". Text that
      // does not parse counts as 0.
      return std::to_string((n ? *n : 0) / base::kSecond);
    }
    case reflect::Special::timeDuration: {
      auto n = base::ParseInt(node.Value, 10, 64);
      return base::FormatDuration(n ? *n : 0);
    }
    case reflect::Special::none:
      break;
  }
  return node.Value;
}

// Walks the node tree and the record's values side by side and appends rows in tree order; sorting
// is left to EncodeToFlat. The node supplies text, description and tag, and the value supplies the
// type needed to format durations.
class flattener {
 public:
  explicit flattener(const FlatOpts& opts)
      : upper_(base::EqualFold(opts.Case, "upper")), separator_(opts.Separator) {}

  void createFlat(reflect::Value value, const std::string& name, const Node& node) {
    const bool listElement = !node.Name.empty() && node.Name.front() == '[';
    // A section without allowEmpty cannot be set by itself, so it gets no row, but its children
    // are still visited below.
    const bool hiddenSection = node.Kind == Kind::Ptr && !node.Children.empty() &&
                               reflect::Lookup(node.Tag, TagLabel) != TagLabelAllowEmpty;
    if (node.Kind != Kind::Map && node.Description != "-" && !hiddenSection && !listElement) {
      rows.push_back({getName({name}), node.Description, getNodeValue(value, node), node.Kind, node.Tag});
    }

    if (node.Kind == Kind::Map) {
      // Map entries are handled here rather than by recursion, because their rows take the
      // description and tag of the map and not of the entry.
      for (const Node& entry : node.Children) {
        reflect::Value entryValue = getField(value, entry);
        std::string text = entry.Kind == Kind::Struct ? "false" : getNodeValue(entryValue, entry);
        if (node.Description != "-") {
          rows.push_back({getName({name, entry.Name}), node.Description, text, entry.Kind, node.Tag});
        }
        if (entry.Kind == Kind::Struct || entry.Kind == Kind::Ptr) {
          for (const Node& child : entry.Children) {
            createFlat(getField(entryValue, child), getName({name, entry.Name, child.Name}), child);
          }
        }
      }
      // The entries are done at this point; going on would list them a second time.
      return;
    }
    for (const Node& child : node.Children) createFlat(getField(value, child), getName({name, child.Name}), child);
  }

  std::vector<Flat> rows;

 private:
  std::string getName(std::initializer_list<std::string_view> parts) const {
    // Looks at the last part, so `parts` must not be empty. A list index is joined without
    // separators: with "." the parts "servers" and "[0]" give "servers[0]", and adding "url" then
    // gives "servers[0].url".
    const bool index = !std::data(parts)[parts.size() - 1].empty() && std::data(parts)[parts.size() - 1].front() == '[';
    std::string joined;
    bool first = true;
    for (std::string_view part : parts) {
      if (!first && !index) joined += separator_;
      joined += part;
      first = false;
    }
    return upper_ ? base::ToUpper(joined) : base::ToLower(joined);
  }

  bool upper_;
  std::string separator_;
};

}  // namespace

base::Result<Node> EncodeToNode(reflect::Value record, std::string_view rootName, OmitEmpty omitEmpty) {
  Node root{.Name = std::string(rootName)};
  // No record is not an error: the result is a root with a name and nothing else.
  if (!record) return root;
  if (base::Error err = encoderToNode(omitEmpty).setValue(root, record)) return base::Fail(err);
  return root;
}

base::Result<std::vector<Flat>> EncodeToFlat(reflect::Value record, const Node& root, const FlatOpts& opts) {
  if (!record) return std::vector<Flat>{};
  // Kinds are filled in when the tree is bound, so an Invalid root means that step was left out
  // and the rows could not be typed.
  if (root.Kind == Kind::Invalid) return base::Fail(base::Errorf("missing node type: {}", root.Name));
  flattener f(opts);
  if (opts.SkipRoot) {
    // Each child starts its own name, so the rows read "output" rather than "root.output". getName
    // settles the letter case.
    for (const Node& child : root.Children) f.createFlat(getField(record, child), child.Name, child);
  } else {
    f.createFlat(record, base::ToLower(root.Name), root);
  }
  // Stable, so rows with equal names keep their tree order and the output does not vary between
  // runs.
  std::stable_sort(f.rows.begin(), f.rows.end(), [](const Flat& a, const Flat& b) { return a.Name < b.Name; });
  // The explicit move is needed because `rows` is a member of a local object, which a return
  // statement would otherwise copy.
  return std::move(f.rows);
}

}  // namespace config::parser
