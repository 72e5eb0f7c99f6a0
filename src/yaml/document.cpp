// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "yaml/document.h"

#include <yaml.h>

#include <algorithm>

namespace yaml {

namespace {
// Turns libyaml's event stream into a tree of nodes owned by the Document. Load clears the old
// state and runs a short-lived Builder, whose node() calls itself for nested values and pulls
// events through next(), all sharing one Event. An alias adds no node: it yields a pointer to the
// anchored one, so a node can have several parents. The first failure fills the Problem and
// unwinds as null or false up to Load.
constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";
// Ceiling for expandedSize. Both operands stay at or below 2^40, so their sum is at most 2^41 and
// cannot wrap in 64 bits before it is capped.
constexpr size_t kSaturated = size_t{1} << 40;

std::string text(const yaml_char_t* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }
}  // namespace

std::string_view Node::ShortTag() const {
  std::string_view t = tag;
  if (t.starts_with(kStandardPrefix)) t.remove_prefix(kStandardPrefix.size());
  return t;
}

bool Node::IsNull() const {
  if (kind != Kind::Scalar) return false;
  // An explicit tag decides alone, so "!!str null" is not null; without one, a quoted "null" is
  // not null either, because it is not plain.
  if (!tag.empty()) return ShortTag() == "null";
  return plain && Resolve(value).tag == Tag::Null;
}

const Node* Document::Get(const Node* map, std::string_view key) {
  if (map == nullptr || !map->IsMapping()) return nullptr;
  for (size_t i = 0; i + 1 < map->children.size(); i += 2) {
    const Node* k = map->children[i];
    // With a repeated key the first match wins. The key's tag and style play no part.
    if (k->IsScalar() && k->value == key) return map->children[i + 1];
  }
  return nullptr;
}

// Builds a document's nodes from libyaml's events.
class Builder {
 public:
  Builder(Document& doc, std::string_view input, const Limits& limits) : doc_(doc), limits_(limits) {
    yaml_parser_initialize(&parser_);
    // libyaml keeps a pointer to the input rather than a copy, so the text must outlive the
    // Builder, which exists only within Load.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool Run() {
    Event ev;
    for (;;) {
      if (!next(ev)) return false;
      if (ev.e.type == YAML_STREAM_END_EVENT) return true;
      if (ev.e.type == YAML_DOCUMENT_START_EVENT) break;
    }
    if (!next(ev)) return false;
    const Node* root = node(ev, 0);
    if (root == nullptr) return false;
    doc_.root_ = root;
    if (limits_.wholeDocument && !next(ev)) return false;
    return true;
  }

 private:
  struct Event {
    yaml_event_t e{};
    // Set only after a successful parse, so reset() releases libyaml's memory for an event exactly
    // once.
    bool live = false;
    ~Event() { reset(); }
    void reset() {
      if (live) yaml_event_delete(&e);
      live = false;
    }
  };

  bool next(Event& ev) {
    ev.reset();
    if (yaml_parser_parse(&parser_, &ev.e) == 0) {
      Problem& p = doc_.problem_;
      p.kind = Problem::Kind::Syntax;
      p.text = parser_.problem != nullptr ? parser_.problem : "";
      p.rawLine = parser_.problem_mark.line;
      p.line = parser_.problem_mark.line + 1;
      p.column = parser_.problem_mark.column + 1;
      p.context = text(reinterpret_cast<const yaml_char_t*>(parser_.context));
      p.rawContextLine = parser_.context_mark.line;
      p.contextLine = parser_.context_mark.line + 1;
      p.contextColumn = parser_.context_mark.column + 1;
      p.scanner = parser_.error == YAML_SCANNER_ERROR;
      return false;
    }
    ev.live = true;
    return true;
  }

  bool fail(Problem::Kind kind, size_t line, std::string anchor = {}) {
    Problem& p = doc_.problem_;
    p.kind = kind;
    p.line = line;
    p.anchor = std::move(anchor);
    return false;
  }

  static bool validMerges(const Node& map) {
    for (size_t i = 0; i + 1 < map.children.size(); i += 2) {
      const Node* key = map.children[i];
      // Only a plain "<<" counts; a quoted one is an ordinary key. Aliases are already resolved
      // here, so "<<: *base" is judged by the node that base names.
      if (!key->IsScalar() || !key->plain || key->value != "<<") continue;
      const Node* value = map.children[i + 1];
      if (value->IsMapping()) continue;
      if (!value->IsSequence() || value->children.empty()) return false;
      for (const Node* item : value->children) {
        if (!item->IsMapping()) return false;
      }
    }
    return true;
  }

  bool remember(const yaml_char_t* anchor, const Node* n, size_t line) {
    if (anchor == nullptr) return true;
    auto [it, added] = anchors_.try_emplace(text(anchor), n);
    if (!added) {
      if (limits_.uniqueAnchors) return fail(Problem::Kind::DuplicateAnchor, line, it->first);
      // Later aliases get the new node; those already resolved keep pointing at the old one.
      it->second = n;
    }
    return true;
  }

  // The node whose first event is `ev`; null on failure, with the problem set.
  const Node* node(Event& ev, int depth) {
    const size_t line = ev.e.start_mark.line + 1;
    if (depth > limits_.maxDepth) {
      fail(Problem::Kind::Depth, line);
      return nullptr;
    }
    switch (ev.e.type) {
      case YAML_ALIAS_EVENT: {
        const std::string name = text(ev.e.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
          fail(Problem::Kind::UnknownAnchor, line, name);
          return nullptr;
        }
        // Each use is charged the full size of its target, which is what bounds nested aliases. If
        // a names [1, 2] (size 3) and b names [*a, *a] (size 1 + 3 + 3 = 7), the aliases of a add
        // 6 and two aliases of b add 14, 20 in all.
        aliasNodes_ += it->second->expandedSize;
        if (aliasNodes_ > limits_.maxAliasNodes) {
          fail(Problem::Kind::Aliasing, line);
          return nullptr;
        }
        return it->second;
      }
      case YAML_SCALAR_EVENT: {
        Node& n = doc_.nodes_.emplace_back();
        n.line = line;
        n.value.assign(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
        n.tag = text(ev.e.data.scalar.tag);
        n.plain = ev.e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE || ev.e.data.scalar.style == YAML_ANY_SCALAR_STYLE;
        if (!remember(ev.e.data.scalar.anchor, &n, line)) return nullptr;
        return &n;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = ev.e.type == YAML_MAPPING_START_EVENT;
        // A deque keeps its elements in place as it grows at the end, so pointers to n stay valid
        // while children are added. Line, tag and anchor are copied before the loop because next()
        // frees the event they come from.
        Node& n = doc_.nodes_.emplace_back();
        n.line = line;
        n.kind = mapping ? Node::Kind::Mapping : Node::Kind::Sequence;
        n.tag = text(mapping ? ev.e.data.mapping_start.tag : ev.e.data.sequence_start.tag);
        // The anchor names the node from its start when a node may hold itself,
        // else once the node is complete.
        const std::string anchor = text(mapping ? ev.e.data.mapping_start.anchor : ev.e.data.sequence_start.anchor);
        if (limits_.selfReference && !anchor.empty() &&
            !remember(reinterpret_cast<const yaml_char_t*>(anchor.c_str()), &n, line)) {
          return nullptr;
        }
        const yaml_event_type_t end = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
        for (;;) {
          if (!next(ev)) return nullptr;
          if (ev.e.type == end) break;
          const bool key = mapping && n.children.size() % 2 == 0;
          const size_t childLine = ev.e.start_mark.line + 1;
          // A nested key is refused at its first event, before its subtree is built. An alias
          // passes here and is checked below, once the node it names is known.
          if (key && limits_.scalarKeys && ev.e.type != YAML_SCALAR_EVENT && ev.e.type != YAML_ALIAS_EVENT) {
            fail(Problem::Kind::ComplexKey, childLine);
            return nullptr;
          }
          const Node* child = node(ev, depth + 1);
          if (child == nullptr) return nullptr;
          if (key && limits_.scalarKeys && !child->IsScalar()) {
            fail(Problem::Kind::ComplexKey, childLine);
            return nullptr;
          }
          n.children.push_back(child);
          // A copy holds the items and the mapping values, not the keys.
          if (!key) n.expandedSize = std::min(n.expandedSize + child->expandedSize, kSaturated);
        }
        if (mapping && limits_.mergeKeys && !validMerges(n)) {
          fail(Problem::Kind::Merge, line);
          return nullptr;
        }
        // Registered after the children, so an alias inside the node to its own anchor finds an
        // earlier definition or none, and the tree stays free of cycles.
        if (!limits_.selfReference && !anchor.empty() && !remember(reinterpret_cast<const yaml_char_t*>(anchor.c_str()), &n, line)) return nullptr;
        return &n;
      }
      default:
        fail(Problem::Kind::Syntax, line);
        doc_.problem_.text = "unexpected event";
        return nullptr;
    }
  }

  Document& doc_;
  const Limits& limits_;
  yaml_parser_t parser_;
  std::map<std::string, const Node*, std::less<>> anchors_;
  size_t aliasNodes_ = 0;
};

bool Document::Load(std::string_view input, const Limits& limits) {
  // Destroys the nodes of any earlier Load, so pointers obtained from Root or Get before this call
  // become invalid.
  nodes_.clear();
  root_ = nullptr;
  problem_ = {};
  return Builder(*this, input, limits).Run();
}

}  // namespace yaml
