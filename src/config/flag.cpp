// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "config/flag.h"

#include <algorithm>

#include "base/gotext.h"
#include "config/parser.h"

namespace config::flag {

using reflect::Kind;

namespace {

// Turns command-line arguments into option values and a record back into a flat option list.
// Parsing takes two passes: the record's type is first walked into a table of option kinds, then
// the arguments are read against that table, since the kind decides whether a bare flag takes the
// next argument. The values, keyed under the parser's root name, then go to parser::Decode.
constexpr std::string_view placeholder = "<name>";

// An empty parent adds no leading dot: "" and "Debug" give "debug", "log" and "Level" give
// "log.level". Lower case matters because getFlagType looks names up in lower case.
std::string getName(std::string_view parent, std::string_view child) {
  std::string joined = parent.empty() ? std::string(child) : std::string(parent) + "." + std::string(child);
  return base::ToLower(joined);
}

// Records the kind of every option whose form decides how a bare flag is read.
class flagTypesBuilder {
 public:
  std::map<std::string, Kind> types;

  void add(const std::string& name, const reflect::Type& type) {
    switch (type.kind) {
      case Kind::Bool:
      case Kind::Slice:
        types[name] = type.kind;
        break;
      case Kind::Map:
        // The key is unknown until arguments arrive, so a placeholder stands in: a map "routers"
        // of records with a Bool field TLS records "routers.<name>.tls".
        add(getName(name, placeholder), *type.elem);
        break;
      case Kind::Ptr:
        // A pointer to a record is an option itself, so the bare flag can switch the section on.
        // The walk then continues into the target under the same name.
        if (type.elem->kind == Kind::Struct) types[name] = Kind::Ptr;
        add(name, *type.elem);
        break;
      case Kind::Struct:
        // A record reached again through its own sections adds nothing new.
        if (std::find(path_.begin(), path_.end(), &type) != path_.end()) break;
        path_.push_back(&type);
        for (const reflect::Field& field : type.fields) {
          if (!field.exported) continue;
          add(field.embedded ? base::ToLower(name) : getName(name, field.name), *field.type);
        }
        // Only records on the current path are barred, so two sibling fields of the same type are
        // both walked.
        path_.pop_back();
        break;
      default:
        break;
    }
  }

 private:
  std::vector<const reflect::Type*> path_;
};

// Whether `pattern` (an option name where each "<name>" stands for one or
// more characters other than ".") occurs anywhere in `name`.
bool matchesAt(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return true;
  if (pattern.starts_with(placeholder)) {
    std::string_view rest = pattern.substr(placeholder.size());
    // Tries each length up to the next dot. For "<name>.tls" against "web.tls", lengths 1 and 2
    // fail and 3 leaves ".tls", which matches.
    for (size_t n = 1; n <= name.size() && name[n - 1] != '.'; ++n) {
      if (matchesAt(rest, name.substr(n))) return true;
    }
    return false;
  }
  return !name.empty() && name.front() == pattern.front() && matchesAt(pattern.substr(1), name.substr(1));
}

bool containsPattern(std::string_view pattern, std::string_view name) {
  for (size_t start = 0; start <= name.size(); ++start) {
    if (matchesAt(pattern, name.substr(start))) return true;
  }
  return false;
}

// Reads the arguments in one pass. It refers to the caller's list, which must outlive it, and
// parse moves the values out, so an instance serves one parse.
class flagSet {
 public:
  flagSet(std::map<std::string, Kind> flagTypes, const std::vector<std::string>& args)
      : flagTypes_(std::move(flagTypes)), args_(args) {}

  base::Result<std::map<std::string, std::string>> parse() {
    for (;;) {
      auto more = parseOne();
      if (!more) return base::Fail(more.error());
      if (!*more) return std::move(values_);
    }
  }

 private:
  // Reads one flag; false when parsing is over.
  base::Result<bool> parseOne() {
    if (next_ >= args_.size()) return false;
    const std::string& s = args_[next_];
    // The first argument that is not a flag, a lone "-" included, ends parsing without an error,
    // and what follows is not read.
    if (s.size() < 2 || s[0] != '-') return false;
    size_t dashes = 1;
    if (s[1] == '-') {
      ++dashes;
      if (s.size() == 2) {
        ++next_;
        return false;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return base::Fail(base::Errorf("bad flag syntax: {}", s));
    ++next_;

    // Splitting at the first "=" lets values contain more of them, and "--name=" sets an empty
    // value.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      setValue(name.substr(0, eq), name.substr(eq + 1));
      return true;
    }
    Kind kind = getFlagType(name);
    // These kinds never consume the next argument: "--debug false" sets debug to true, then
    // parsing stops at "false".
    if (kind == Kind::Bool || kind == Kind::Ptr) {
      setValue(name, "true");
      return true;
    }
    if (next_ >= args_.size()) return base::Fail(base::Errorf("flag needs an argument: -{}", name));
    // Taken as it stands, even when it begins with a dash.
    setValue(name, args_[next_++]);
    return true;
  }

  void setValue(const std::string& name, const std::string& value) {
    std::string key = std::string(parser::DefaultRootName) + "." + name;
    std::string lower = base::ToLower(key);
    // The first spelling of a name becomes its key, so "--Debug" and a later "--debug" update one
    // entry.
    if (auto it = keys_.find(lower); it != keys_.end()) {
      key = it->second;
    } else {
      keys_.emplace(lower, key);
    }
    auto existing = values_.find(key);
    // Repeated list flags accumulate: "--ep=a --ep=b" gives "a,b". For other kinds the last value
    // wins.
    if (existing != values_.end() && getFlagType(name) == Kind::Slice) {
      existing->second += "," + value;
    } else {
      values_[key] = value;
    }
  }

  Kind getFlagType(const std::string& name) const {
    std::string lower = base::ToLower(name);
    if (auto it = flagTypes_.find(lower); it != flagTypes_.end()) return it->second;
    // An exact name takes precedence. Patterns are then tried in key order and the first match
    // decides.
    for (const auto& [pattern, kind] : flagTypes_) {
      if (pattern.find(placeholder) != std::string::npos && containsPattern(pattern, lower)) return kind;
    }
    // An unknown option is not refused here. Given bare, it takes the next argument as its value.
    return Kind::Invalid;
  }

  std::map<std::string, Kind> flagTypes_;
  const std::vector<std::string>& args_;
  size_t next_ = 0;
  std::map<std::string, std::string> values_;
  // Lower-case key to the spelling used in values_.
  std::map<std::string, std::string> keys_;
};

}  // namespace

base::Result<std::map<std::string, std::string>> Parse(const std::vector<std::string>& args, reflect::Value record) {
  flagTypesBuilder builder;
  // Without a record the table stays empty, so a flag lacking "=" needs a following argument.
  if (record) builder.add("", *record.type);
  return flagSet(std::move(builder.types), args).parse();
}

base::Error Decode(const std::vector<std::string>& args, reflect::Value record) {
  auto values = Parse(args, record);
  if (!values) return values.error();
  return parser::Decode(*values, record, parser::DefaultRootName);
}

base::Result<std::vector<parser::Flat>> Encode(reflect::Value record) {
  // No record gives an empty list rather than an error.
  if (!record) return std::vector<parser::Flat>{};
  auto node = parser::EncodeToNode(record, parser::DefaultRootName, parser::OmitEmpty::no);
  if (!node) return base::Fail(node.error());
  if (base::Error err = parser::AddMetadata(record, &*node)) return base::Fail(err);
  return parser::EncodeToFlat(record, *node, {.Case = "", .Separator = ".", .SkipRoot = true});
}

}  // namespace config::flag
