// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/completion.h"

#include <cctype>

#include "base/gotext.h"
#include "cli/help.h"
#include "config/generator.h"

namespace cli::completion {
namespace {

using reflect::Kind;

constexpr std::string_view kTagComplete = "complete";

struct Option {
  std::string name;  // as written after the dashes
  Kind kind;
  std::string tag;
  std::string description;
};

// The command's options, as its help lists them; placeholder map entries
// ("<name>") stand for any key and are not offered.
std::vector<Option> options(const Command& cmd) {
  std::vector<Option> out;
  auto rows = help::OptionRows(cmd);
  if (!rows) return out;
  for (config::parser::Flat& row : *rows) {
    if (row.Name.find(config::generator::BaseKeyName) != std::string::npos) continue;
    out.push_back({std::move(row.Name), row.Kind, std::move(row.Tag), std::move(row.Description)});
  }
  return out;
}

const Option* findOption(const std::vector<Option>& opts, std::string_view name) {
  for (const Option& o : opts) {
    if (base::EqualFold(o.name, name)) return &o;
  }
  return nullptr;
}

// Booleans and sections are switched on by their bare name; every other
// option reads the next word when written without "=".
bool takesValue(const Option& o) {
  return o.kind != Kind::Bool && o.kind != Kind::Ptr;
}

const Command* child(const Command& cmd, std::string_view name) {
  for (const auto& c : cmd.SubCommands()) {
    if (c->Name == name) return c.get();
  }
  return nullptr;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + separator.size());
  }
}

bool isValueWord(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

// The words of a list that ends a description: "(a | b | c)" or ": a | b".
std::vector<std::string> describedValues(std::string_view description) {
  std::string_view list;
  if (description.ends_with(')')) {
    size_t open = description.rfind('(');
    if (open == std::string_view::npos) return {};
    list = description.substr(open + 1, description.size() - open - 2);
  } else if (size_t colon = description.rfind(": "); colon != std::string_view::npos) {
    list = description.substr(colon + 2);
  } else {
    return {};
  }
  std::vector<std::string> words = split(list, " | ");
  if (words.size() < 2) return {};
  for (const std::string& w : words) {
    if (!isValueWord(w)) return {};
  }
  return words;
}

// The values of one option; files and directories are left to the shell.
Reply optionValues(const Option& o, const Sources& sources) {
  std::string spec = reflect::Lookup(o.tag, kTagComplete);
  if (spec == "file") return {.kind = Reply::Kind::files};
  if (spec == "dir") return {.kind = Reply::Kind::directories};
  if (spec.find('|') != std::string::npos) return {.words = split(spec, "|")};
  if (!spec.empty()) {
    auto source = sources.find(spec);
    return {.words = source == sources.end() ? std::vector<std::string>{} : source->second()};
  }
  if (!takesValue(o)) return {.words = {"true", "false"}};
  return {.words = describedValues(o.description)};
}

// The words that start with `current`, each after `prefix`.
Reply matching(Reply reply, std::string_view prefix, std::string_view current) {
  if (reply.kind != Reply::Kind::words) return reply;
  std::vector<std::string> kept;
  for (const std::string& w : reply.words) {
    std::string word = std::string(prefix) + w;
    if (word.starts_with(current)) kept.push_back(std::move(word));
  }
  reply.words = std::move(kept);
  return reply;
}

Reply optionNames(const std::vector<Option>& opts, std::string_view current) {
  // "-name" and "--name" are the same option; keep the dashes typed so far.
  std::string_view dashes = current.size() >= 2 && current[0] == '-' && current[1] != '-' ? "-" : "--";
  Reply reply;
  for (const Option& o : opts) reply.words.push_back(std::string(dashes) + o.name);
  return matching(std::move(reply), "", current);
}

Reply subCommands(const Command& cmd, std::string_view current) {
  Reply reply;
  for (const auto& c : cmd.SubCommands()) {
    if (!c->Hidden) reply.words.push_back(c->Name);
  }
  return matching(std::move(reply), "", current);
}

}  // namespace

Reply Complete(const Command& root, const Args& words, const Sources& sources) {
  Args w = words.empty() ? Args{""} : words;
  const std::string& current = w.back();
  const size_t last = w.size() - 1;

  // The command path, as dispatch walks it; the root's own name may lead.
  const Command* cmd = &root;
  size_t i = 0;
  if (i < last && w[i] == root.Name) ++i;
  for (; i < last; ++i) {
    const Command* next = child(*cmd, w[i]);
    if (next == nullptr) break;
    cmd = next;
  }
  const bool onlyPath = i == last;

  // The options before the cursor, read as the flag parser reads them.
  std::vector<Option> opts = options(*cmd);
  const Option* waiting = nullptr;
  for (size_t k = i; k < last; ++k) {
    if (waiting != nullptr) {
      waiting = nullptr;
      continue;
    }
    const std::string& arg = w[k];
    // A plain word or "--" ends the options: nothing the command accepts follows.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") return {};
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (name.find('=') != std::string_view::npos) continue;
    const Option* o = findOption(opts, name);
    if (o != nullptr && takesValue(*o)) waiting = o;
  }

  if (waiting != nullptr) return matching(optionValues(*waiting, sources), "", current);
  if (IsFlag(current)) {
    size_t eq = current.find('=');
    if (eq == std::string::npos) return optionNames(opts, current);
    std::string_view name = std::string_view(current).substr(0, eq);
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    const Option* o = findOption(opts, name);
    if (o == nullptr) return {};
    return matching(optionValues(*o, sources), current.substr(0, eq + 1), current);
  }
  if (onlyPath) {
    Reply commands = subCommands(*cmd, current);
    if (!commands.words.empty() || !current.empty()) return commands;
  }
  // After the command path only options are accepted.
  if (current.empty()) return optionNames(opts, current);
  return {};
}

std::string Format(const Reply& reply) {
  std::string out;
  switch (reply.kind) {
    case Reply::Kind::words:
      out = ":words\n";
      break;
    case Reply::Kind::files:
      out = ":files\n";
      break;
    case Reply::Kind::directories:
      out = ":dirs\n";
      break;
  }
  for (const std::string& w : reply.words) out += w + '\n';
  return out;
}

}  // namespace cli::completion
