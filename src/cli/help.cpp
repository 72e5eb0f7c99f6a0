// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/help.h"

#include "base/tabwriter.h"
#include "config/flag.h"
#include "config/generator.h"

namespace cli::help {
namespace {

constexpr base::TabWriterOptions kHelpColumns{.minWidth = 4, .tabWidth = 0, .padding = 4, .padChar = ' '};
constexpr size_t kWrapWidth = 80;

// `commands` holds borrowed pointers, and an empty list drops the heading too.
void appendCommands(std::string& text, const std::vector<const Command*>& commands) {
  if (commands.empty()) return;
  text += "\nCommands:\n";
  for (const Command* c : commands) {
    // A hidden command still takes up a line, but an empty one.
    if (c->Hidden) {
      text += '\n';
    } else {
      text += '\t' + c->Name + '\t' + c->Description + '\n';
    }
  }
}

void appendResources(std::string& text, const Resources& resources, bool plural) {
  text += "\nResources:\n";
  for (const auto& r : resources.Items()) {
    text += '\t' + (plural ? r->Plural() : r->Singular());
    for (const auto& shortName : r->ShortNames()) text += ", " + shortName;
    text += '\n';
  }
}

base::Error writeAligned(base::Writer& out, const std::string& text) {
  return out.Write(base::AlignColumns(text, kHelpColumns));
}

}  // namespace

std::string SliceIndexN(std::string_view text) {
  std::string out;
  // Near the end substr returns fewer than three bytes, which cannot match. "a[0].b[0]" becomes
  // "a[n].b[n]", while "a[10]" stays as it is.
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "[0]") {
      out += "[n]";
      i += 3;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string WrapDescription(std::string_view text) {
  std::string out;
  while (text.size() > kWrapWidth) {
    // Dropping leading blanks first means the search below cannot find one at position 0, which
    // would produce an empty line.
    if (text[0] == ' ') {
      text.remove_prefix(1);
      continue;
    }
    // The window is one byte wider than the limit so that a blank at index 80 still allows a full
    // line of 80 bytes. That blank is consumed by the break.
    size_t blank = text.substr(0, kWrapWidth + 1).rfind(' ');
    if (blank != std::string_view::npos) {
      out += text.substr(0, blank);
      out += "\n\t\t";
      text.remove_prefix(blank + 1);
    } else {
      // Without a blank in the window the word itself is cut: 100 bytes without blanks give lines
      // of 80 and 20.
      out += text.substr(0, kWrapWidth);
      out += "\n\t\t";
      text.remove_prefix(kWrapWidth);
    }
  }
  out += text;
  return out;
}

base::Result<std::vector<config::parser::Flat>> OptionRows(const Command& cmd) {
  // A command without a record is no error; its help simply has no flags section.
  if (!cmd.Configuration) return std::vector<config::parser::Flat>{};
  // `cmd` is const, but its record is reached through an address, so the expansion changes the
  // live record and not a copy.
  config::generator::Generate(cmd.Configuration);
  return config::flag::Encode(cmd.Configuration);
}

base::Error PrintHelp(base::Writer& out, const Command& cmd) {
  base::Result<std::vector<config::parser::Flat>> rows = OptionRows(cmd);
  // Nothing has been written yet, so a failure here leaves no partial help behind.
  if (!rows) return rows.error();

  const std::string& n = cmd.Name;
  std::string text = n + '\t' + cmd.Description + "\n\n";
  text += "Usage: " + n + " [command] [flags] [arguments]\n\n";
  text += "Use \"" + n + " [command] --help\" for help on any command.\n";
  std::vector<const Command*> subCommands;
  for (const auto& c : cmd.SubCommands()) subCommands.push_back(c.get());
  appendCommands(text, subCommands);
  if (!rows->empty()) {
    text += "\nFlag's usage: " + n + " [--flag=flag_argument] [-f [flag_argument]]\t# set flag_argument to flag(s)\n";
    text += "          or: " + n + " [--flag[=true|false| ]] [-f [true|false| ]]\t# set true/false to boolean flag(s)\n";
    text += "\nFlags:\n";
    bool first = true;
    for (const config::parser::Flat& row : *rows) {
      if (!first) text += '\n';
      first = false;
      text += "\t--" + SliceIndexN(row.Name) + "  ";
      // An option with an empty default still shows (Default: "").
      if (row.Name != "global.sendanonymoususage") text += "(Default: \"" + row.Default + "\")";
      text += '\n';
      // The two tabs match those WrapDescription puts before continuation lines, which keeps the
      // whole description in one column.
      if (!row.Description.empty()) text += "\t\t" + WrapDescription(row.Description) + '\n';
    }
  }
  text += '\n';
  return writeAligned(out, text);
}

// The returned function keeps the raw `subCommands` pointers, so those commands must outlive it,
// whereas the resources are held by shared ownership. Name and description come from the command
// passed at call time, so one function can serve several commands. The verb layout ignores
// `subCommands`.
std::function<base::Error(base::Writer&, const Command&)> PrintHelp(std::vector<const Command*> subCommands,
                                                                     Resources resources, Layout layout) {
  return [subCommands = std::move(subCommands), resources = std::move(resources), layout](
             base::Writer& out, const Command& cmd) -> base::Error {
    const std::string& n = cmd.Name;
    std::string text = n + '\t' + cmd.Description + "\n\n";
    std::string_view word = layout == Layout::root ? "[command]" : "[resource]";
    text += "Usage: " + n + (layout == Layout::root ? " [command] [resource] [flags]\n\n" : " [resource] [flags]\n\n");
    text += "Use \"" + n + " " + std::string(word) + " --help\" for help on any command.\n";
    if (layout == Layout::root) appendCommands(text, subCommands);
    if (resources.Items().empty()) {
      text += '\n';
    } else {
      // The root and `get` list plural names; other verbs, such as `delete`, list singular ones.
      appendResources(text, resources, layout == Layout::root || n == "get");
    }
    return writeAligned(out, text);
  };
}

}  // namespace cli::help
