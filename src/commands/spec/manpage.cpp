// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The hidden `man` command: the manual page velctl(1) in roff, written from
// the command tree and the option rows that the help shows.
#include <set>
#include <string_view>

#include "base/gotext.h"
#include "base/writer.h"
#include "cli/help.h"
#include "commands/buildinfo.h"
#include "commands/spec/commands.h"
#include "commands/spec/options.h"

namespace commands {
namespace {

// Text safe inside a roff line: backslashes escaped.
std::string roffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // `\e` prints the escape character itself; a bare backslash would start a roff escape and
      // swallow what follows.
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A whole text line, which must not read as a request.
std::string roffLine(std::string_view text) {
  std::string out = roffText(text);
  // roff takes a line that starts with "." or "'" as a request. The zero-width `\&` in front
  // prevents that: ".config" becomes "\&.config". It is added after roffText has run, or its own
  // backslash would be escaped too.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out + "\n";
}

// A name printed as typed: every "-" a real minus sign.
std::string roffName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-') {
      // roff may set a plain "-" as a typographic hyphen, which breaks searching for an option or
      // pasting it into a shell. "tls-certs" becomes "tls\-certs".
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Writes one tagged paragraph per option row. When the rows cannot be read or there are none, it
// adds nothing and reports no error, so the caller's "Options:" line then stands alone.
void appendOptions(std::string& page, const cli::Command& cmd) {
  auto rows = cli::help::OptionRows(cmd);
  if (!rows || rows->empty()) return;
  for (const config::parser::Flat& row : *rows) {
    const std::string name = cli::help::SliceIndexN(row.Name);
    page += ".TP\n\\fB\\-\\-" + roffName(name) + "\\fR";
    // Pointer options are shown like booleans, with the value in brackets because it may be left
    // out; other kinds show a required value.
    const bool flag = row.Kind == reflect::Kind::Bool || row.Kind == reflect::Kind::Ptr;
    page += flag ? "[=\\fItrue\\fR|\\fIfalse\\fR]\n" : "=\\fIvalue\\fR\n";
    std::string text = row.Description;
    // This one option is listed without its default. Every other row gets the clause, even when
    // the default is empty, which prints as (default: "").
    if (row.Name != "global.sendanonymoususage") {
      if (!text.empty()) text += ' ';
      text += "(default: \"" + row.Default + "\")";
    }
    // Only the option exempted above can reach this with empty text. The `\&` gives its .TP tag a
    // body, so that the next request is not taken for it.
    page += text.empty() ? "\\&\n" : roffLine(text);
  }
}

// Every command that is not hidden, depth first, under `title` (its path and
// aliases). Children named after a resource's short name repeat the
// resource's command and are listed as its aliases.
void appendCommand(std::string& page, const cli::Command& cmd, const std::string& path, const std::string& title,
                   const std::set<std::string>& shortNames) {
  page += ".SS " + roffName(title) + "\n";
  if (!cmd.Description.empty()) page += roffLine(cmd.Description);
  // Set only on commands with an option record; pure groups such as a parent of subcommands go
  // straight to their children.
  if (cmd.Configuration) {
    page += ".PP\nOptions:\n";
    appendOptions(page, cmd);
  }
  const auto& children = cmd.SubCommands();
  for (size_t i = 0; i < children.size(); ++i) {
    const cli::Command& child = *children[i];
    // Skipping a child also skips everything below it.
    if (child.Hidden || shortNames.contains(child.Name)) continue;
    std::string childPath = path + " " + child.Name;
    std::string childTitle = childPath;
    // Collects only the short names that directly follow the child, so the order of the children
    // matters. If "nodes" is followed by "n", the title is "velctl get nodes, n".
    for (size_t j = i + 1; j < children.size() && shortNames.contains(children[j]->Name); ++j) {
      childTitle += ", " + children[j]->Name;
    }
    // The path is passed on without aliases, so deeper titles do not repeat them.
    appendCommand(page, child, childPath, childTitle, shortNames);
  }
}

// Ready-made roff, appended without escaping, so its backslashes are roff escapes. It is written
// by hand: a change to the variables, paths, colours or exit status it describes must be made here
// too.
constexpr std::string_view kEnvironment = R"(.SH ENVIRONMENT
.TP
.B VELMORA_HOME
The directory of the cluster configuration files; when unset or empty,
.I ~/.config/velmora
is used.
.TP
.BI VELMORA_ option
When no argument follows the command, its options are read from the
environment instead of the command line: the variable's name is
.B VELMORA_
followed by the option's name in capitals with
.B _
between its parts, such as
.B VELMORA_CLUSTER
or
.BR VELMORA_KUBERNETES_NAMESPACE .
Options given on the command line and in the environment are never merged.
.TP
.B KUBECONFIG
The Kubernetes configuration file that
.B setup
uses when
.B \-\-kubernetes.kubeconfig
is empty; else
.IR ~/.kube/config .
.TP
.BR DOCKER_HOST ", " DOCKER_CERT_PATH ", " DOCKER_TLS_VERIFY ", " DOCKER_API_VERSION
How
.B setup gen
reaches the Docker Engine API to find the Swarm nodes.
.TP
.B TERM
When it is
.BR dumb ,
no colours are written.
.TP
.B NO_COLOR
When it is set and not empty, no colours are written. Colours are written
only when standard output is a terminal.
.SH FILES
.TP
.IB $VELMORA_HOME / cluster .yaml
The configuration of a cluster, written by
.B setup
and read by every command given
.BI \-\-cluster= cluster\fR;\fP
the default cluster is
.BR default .
.SH EXIT STATUS
.B velctl
exits with status 0 when the command succeeds. Otherwise it writes one line,
.RB \(lq "velctl encountered an error:" \(rq
followed by the message, on standard error and exits with status 1.
.SH SHELL COMPLETION
The package installs completion for bash, zsh and fish where each shell
finds it. To enable it by hand, in the shell's start-up file:
.TP
bash
.B source <(velctl completion bash)
.TP
zsh
.B source <(velctl completion zsh)
(after
.BR compinit ),
or save the output as
.I _velctl
in a directory of
.BR $fpath .
.TP
fish
.B velctl completion fish | source
.PP
Completion offers commands, resources, options and their values, and the
cluster names found in the configuration directory; it never contacts a cluster.
)";

}  // namespace

// Builds the page as one string, from the header and description through commands and resources to
// the fixed sections. Parts taken from the tree pass through the roff helpers, while literal parts
// carry their own markup.
std::string ManPage(const cli::Command& root) {
  std::set<std::string> shortNames;
  for (const auto& r : AllResources().Items()) {
    // Below the top level, appendCommand compares bare names with this set at every depth, so a
    // real subcommand that shares its name with a short name would not get its own section.
    for (const auto& s : r->ShortNames()) shortNames.insert(s);
  }
  std::string_view description = root.Description;
  // Without a newline, find returns npos and the whole description is the first line.
  std::string_view firstLine = description.substr(0, description.find('\n'));
  // Keeps the first ten characters, the length of a date like YYYY-MM-DD; substr accepts a shorter
  // string.
  std::string_view date = std::string_view(buildinfo::kBuildTime).substr(0, 10);

  std::string page = ".\\\" velctl(1), written by `velctl man` from the command tree.\n";
  page += ".TH VELCTL 1 " + std::string(date) + " \"velctl " + buildinfo::kVersion + "\" \"User Commands\"\n";
  // "velctl is a controller for ..." names the program as "velctl - a controller for ...".
  std::string_view summary = firstLine;
  // The 4 is the length of " is ": for "velctl" 6 + 4 = 10 characters go, leaving "a controller
  // for ...". A description that starts otherwise is kept whole.
  if (summary.starts_with(root.Name + " is ")) summary.remove_prefix(root.Name.size() + 4);
  if (summary.ends_with('.')) summary.remove_suffix(1);
  // Manual page indexers such as whatis look for this "name \- summary" form. The summary does not
  // start the line, so roffText is enough.
  page += ".SH NAME\n" + root.Name + " \\- " + roffText(summary) + "\n";
  page += ".SH SYNOPSIS\n.B velctl\n.I command\n.RI [ resource ]\n.RI [ flags ]\n";
  page += ".SH DESCRIPTION\n" + roffLine(firstLine);
  page +=
      ".PP\nEach run of\n.B velctl\nruns one command. A help word (\\fB\\-\\-help\\fR, \\fB\\-help\\fR or "
      "\\fB\\-h\\fR)\nafter the command prints the command's help instead of running it.\n";
  page +=
      ".PP\nOptions are written \\fB\\-\\-\\fIname\\fB=\\fIvalue\\fR or \\fB\\-\\-\\fIname value\\fR, "
      "with one or two dashes;\na boolean option alone means true. Option names ignore letter case.\n";
  if (description.find('\n') != std::string_view::npos) {
    page += ".PP\n" + roffLine(description.substr(description.find('\n') + 1));
  }
  page += ".SH COMMANDS\n";
  for (const auto& cmd : root.SubCommands()) {
    if (!cmd->Hidden) appendCommand(page, *cmd, "velctl " + cmd->Name, "velctl " + cmd->Name, shortNames);
  }
  page +=
      ".SH RESOURCES\nThe kinds of cluster objects, by the names\n.B get\nuses, then those of\n.B create\nand\n"
      ".BR delete ,\nand their short names:\n";
  for (const auto& r : AllResources().Items()) {
    // For TLS certificates this gives the heading "tls\-certs" and the text "tls\-cert, tc". The
    // singular opens a text line without the `\&` guard, so a kind's name must not begin with "."
    // or "'".
    page += ".TP\n.B " + roffName(r->Plural()) + "\n" + roffName(r->Singular());
    for (const auto& s : r->ShortNames()) page += ", " + roffName(s);
    page += "\n";
  }
  page += kEnvironment;
  page += ".SH SEE ALSO\n" + roffLine(buildinfo::kDocsURL);
  return page;
}

// As with `__complete`, `root` is held by reference and must outlive the command; the page is
// built anew on each run.
std::unique_ptr<cli::Command> NewManCmd(const cli::Command& root, const cli::Loaders& loaders) {
  return NewHiddenCommand("man", "Print the manual page (roff)", loaders,
                          [&root](const cli::Args& args) -> base::Error {
                            if (!args.empty()) return base::Errorf("too many arguments: {}", base::FormatList(args));
                            return base::Stdout().Write(ManPage(root));
                          });
}

}  // namespace commands
