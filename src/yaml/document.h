// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A YAML document read into a tree of nodes. libyaml does the syntax; this
// layer keeps what the readers above it look at (text, explicit tag, style,
// line), resolves aliases to the nodes they name and enforces the limits that
// keep a hostile document from exhausting the stack or memory. Each reader
// words its own messages from the Problem a failed Load leaves.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/scalar.h"

namespace yaml {

struct Node {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  std::string value;  // scalars
  std::string tag;    // the explicit tag, in full ("tag:yaml.org,2002:str"), if any
  bool plain = false;  // a plain scalar
  size_t line = 0;     // where the node starts, 1-based
  // Sequences: the items; mappings: key, value, key, value...
  std::vector<const Node*> children;
  // How many values a reader that copies aliased nodes builds for this one:
  // itself, its items and its mapping values, all the way down.
  size_t expandedSize = 1;

  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  // The explicit tag without the standard prefix ("str", "int", or a local "!x").
  std::string_view ShortTag() const;
  // A null scalar: tagged !!null, or plain null text without a tag.
  bool IsNull() const;
};

struct Limits {
  // Nodes nested deeper than this (the root is at depth 0) are refused.
  int maxDepth = 1000;
  // Aliases may stand for at most this many nodes in all: what a reader that
  // copies aliased values would build is bounded by the document's size plus this.
  size_t maxAliasNodes = 100'000;
  // Mappings and sequences used as mapping keys are refused.
  bool scalarKeys = false;
  // An anchor defined twice is refused.
  bool uniqueAnchors = false;
  // The merge key ("<<" as a plain key) must have a mapping or a sequence of
  // mappings as its value; checked as each mapping completes.
  bool mergeKeys = false;
  // An alias may name a mapping or sequence it lies inside, which makes the
  // tree cyclic: only for readers that descend no deeper than their schema.
  // Otherwise an anchor names its node once the node is complete.
  bool selfReference = false;
  // The document is read to its end, not only its root node, so that a
  // syntax error after the root is reported.
  bool wholeDocument = false;
};

struct Problem {
  enum class Kind {
    Syntax,           // libyaml refused the text: `text` (and `context`) at `line`, `column`
    Depth,            // nesting beyond Limits::maxDepth, at `line`
    UnknownAnchor,    // an alias of `anchor`, which is not (yet) defined, at `line`
    Aliasing,         // aliases beyond Limits::maxAliasNodes
    ComplexKey,       // a mapping or sequence as a key, at `line`
    DuplicateAnchor,  // `anchor` defined again at `line`
    Merge,            // a merge key whose value is not a mapping or a list of them
  };
  Kind kind = Kind::Syntax;
  std::string text;  // libyaml's problem
  size_t line = 0;   // 1-based
  size_t column = 0;  // 1-based
  std::string context;  // libyaml's context, if any, at contextLine and contextColumn
  size_t contextLine = 0;
  size_t contextColumn = 0;
  // Syntax problems: libyaml's 0-based lines of the problem and its context
  // and whether the scanner found it (the scanner reports a line before it moves past it).
  size_t rawLine = 0;
  size_t rawContextLine = 0;
  bool scanner = false;
  std::string anchor;
};

class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads the first document of `text`. False with the Problem set when the
  // text is not YAML or breaks a limit.
  bool Load(std::string_view text, const Limits& limits = {});

  // The root of the first document; null for a stream without documents.
  const Node* Root() const { return root_; }
  const struct Problem& Problem() const { return problem_; }

  // The value under a scalar key of a mapping; null when absent or when
  // `map` is not a mapping.
  static const Node* Get(const Node* map, std::string_view key);

 private:
  friend class Builder;
  std::deque<Node> nodes_;
  const Node* root_ = nullptr;
  struct Problem problem_;
};

}  // namespace yaml
