// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/env.h"

#include <algorithm>

#include "base/gotext.h"
#include "config/fields.h"
#include "config/parser.h"

namespace config::env {

using reflect::Kind;

namespace {

// Turns NAME=VALUE entries into dotted lower-case labels and hands them to the parser, which fills
// the record. Decode filters by prefix alone and leaves matching names to fields to
// parser::Decode. FindPrefixedEnvVars is the narrower filter: it walks the record's type for its
// top-level field names and changes nothing.
constexpr std::string_view prefixPattern = "[a-zA-Z0-9]+_";

void getPrefixes(const std::string& prefix, const reflect::Type& type, std::vector<std::string>& out) {
  const reflect::Type& record = type.kind == Kind::Ptr ? *type.elem : type;
  if (record.kind != Kind::Struct) return;
  for (const reflect::Field& field : record.fields) {
    if (!field.exported) continue;
    // An embedded record adds no segment of its own: with prefix VELMORA_, its field Debug yields
    // VELMORA_DEBUG.
    if (field.embedded && detail::IsRecordOrPointerToRecord(*field.type)) {
      getPrefixes(prefix, *field.type, out);
    } else {
      out.push_back(prefix + base::ToUpper(field.name));
    }
  }
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the prefix holds a letter or digit followed by "_".
bool validPrefix(std::string_view prefix) {
  for (size_t i = 0; i + 1 < prefix.size(); ++i) {
    if (isAlnum(prefix[i]) && prefix[i + 1] == '_') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> FindPrefixedEnvVars(const std::vector<std::string>& entries, std::string_view prefix,
                                             reflect::Value record) {
  std::vector<std::string> selected;
  if (!record) return selected;
  std::vector<std::string> roots;
  getPrefixes(std::string(prefix), *record.type, roots);
  for (const std::string& root : roots) {
    for (const std::string& entry : entries) {
      // The root need only begin the entry, so VELMORA_LOG also selects VELMORA_LOGLEVEL=x.
      if (entry.starts_with(root)) selected.push_back(entry);
    }
  }
  return selected;
}

base::Error Decode(const std::vector<std::string>& entries, std::string_view prefix, reflect::Value record) {
  if (!validPrefix(prefix)) {
    return base::Errorf("invalid prefix {}, the prefix pattern must match the following pattern: {}",
                        base::Quote(prefix), prefixPattern);
  }
  parser::Labels labels;
  for (const std::string& entry : entries) {
    // Only the first "=" splits, so A_B=c=d keeps c=d as its value.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, eq);
    if (!base::ToUpper(name).starts_with(prefix)) continue;
    std::string label = base::ToLower(name);
    // VELMORA_KUBERNETES_NAMESPACE becomes velmora.kubernetes.namespace. Names differing only in
    // case share a label, and the later entry wins.
    std::replace(label.begin(), label.end(), '_', '.');
    labels[std::move(label)] = entry.substr(eq + 1);
  }
  // VELMORA_ gives velmora, the first segment of the labels. validPrefix has already ruled out an
  // empty prefix, so the subtraction cannot wrap.
  std::string rootName = base::ToLower(prefix.substr(0, prefix.size() - 1));
  return parser::Decode(labels, record, rootName);
}

}  // namespace config::env
