// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The hidden `completion` command, which prints a shell's completion script,
// and the hidden `__complete` command those scripts call for candidates.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/gotext.h"
#include "base/writer.h"
#include "cli/completion.h"
#include "cluster/config.h"
#include "commands/spec/commands.h"
#include "commands/spec/options.h"

namespace commands {
namespace {

// Each script sends the words before the cursor and the word under it to
// `velctl __complete --` and offers what it answers (see cli/completion.h);
// files and directories come from the shell's own file completion.
constexpr std::string_view kBashScript = R"~(# bash completion for velctl
# Enable in the current shell with: source <(velctl completion bash)

_velctl() {
    local IFS=$' \t\n'
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<< "$line"
    if [[ ${#words[@]} -eq 0 || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]}
    local velctl=${words[0]}
    if ! command -v -- "$velctl" >/dev/null 2>&1; then
        velctl=velctl
    fi

    local out
    out=$("$velctl" __complete -- "${words[@]:1}" 2>/dev/null) || return 0
    local kind=${out%%$'\n'*}
    local -a candidates=()
    if [[ $out == *$'\n'* ]]; then
        mapfile -t candidates <<< "${out#*$'\n'}"
    fi

    COMPREPLY=()
    case $kind in
    :files | :dirs)
        # The value of "--option=value" is the path.
        local value=$cur
        if [[ $cur == -*=* ]]; then
            value=${cur#*=}
        fi
        if declare -F _filedir >/dev/null; then
            cur=$value
            if [[ $kind == :dirs ]]; then _filedir -d; else _filedir; fi
        else
            compopt -o filenames 2>/dev/null
            if [[ $kind == :dirs ]]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$value")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$value")
            fi
        fi
        ;;
    :words)
        # Bash replaces only the text after the last word-break character
        # (such as "=") of the current word.
        local keep="" i
        for ((i = ${#cur} - 1; i >= 0; i--)); do
            if [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]]; then
                keep=${cur:0:i+1}
                break
            fi
        done
        local c
        for c in "${candidates[@]}"; do
            COMPREPLY+=("${c#"$keep"}")
        done
        ;;
    esac
    return 0
}

complete -F _velctl velctl
)~";

// The first line of the answer is the kind and the rest are candidates, with empty lines dropped
// by `:#`. For "--option=value", compset moves the part up to "=" out of the prefix, so that
// _files completes the path alone. The closing test serves both ways of loading: autoloaded from
// $fpath, the file's body runs as the first completion and must call the function itself; sourced,
// it only registers it.
constexpr std::string_view kZshScript = R"~(#compdef velctl
# zsh completion for velctl
# Enable in the current shell with: source <(velctl completion zsh)
# or save it as _velctl in a directory of $fpath.

_velctl() {
  local velctl=${(Q)words[1]}
  if (( ! $+commands[$velctl] )) && [[ ! -x $velctl ]]; then
    velctl=velctl
  fi
  local -a lines candidates
  lines=("${(@f)$("$velctl" __complete -- "${(@Q)words[2,CURRENT]}" 2>/dev/null)}")
  candidates=(${lines[2,-1]:#})
  case ${lines[1]} in
    (:files|:dirs)
      # The value of "--option=value" is the path.
      if [[ $PREFIX == -*=* ]]; then
        compset -P '*='
      fi
      if [[ ${lines[1]} == :dirs ]]; then _files -/; else _files; fi
      ;;
    (:words)
      (( ${#candidates} )) && compadd -- "${candidates[@]}"
      ;;
  esac
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
  _velctl "$@"
else
  compdef _velctl velctl
fi
)~";

// `or return` ends the function when velctl fails, because `set` passes on the status of the
// command substitution. For "--file=/et" the prefix is "--file=" and the value "/et"; the prefix
// is put back before each path, since fish replaces the whole token. The `-f` in the last line
// turns off fish's own file completion, so paths appear only for :files and :dirs.
constexpr std::string_view kFishScript = R"~(# fish completion for velctl
# Enable in the current shell with: velctl completion fish | source

function __velctl_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l velctl $words[1]
    if not command -q -- $velctl
        set velctl velctl
    end
    set -e words[1]
    set -l out ($velctl __complete -- $words $current 2>/dev/null)
    or return
    switch "$out[1]"
        case :files :dirs
            # The value of "--option=value" is the path.
            set -l prefix ''
            set -l value $current
            if string match -qr -- '^-[^=]*=' $current
                set prefix (string replace -r -- '=.*' '=' $current)
                set value (string replace -r -- '^[^=]*=' '' $current)
            end
            if test "$out[1]" = :dirs
                __fish_complete_directories $value | string replace -r -- '^' $prefix
            else
                __fish_complete_path $value | string replace -r -- '^' $prefix
            end
        case :words
            printf '%s\n' $out[2..-1]
    end
end

complete -c velctl -f -a '(__velctl_complete)'
)~";

// The names of the clusters with a configuration file; none when the
// directory cannot be read.
std::vector<std::string> clusterNames() {
  std::vector<std::string> names;
  auto dir = cluster::ConfigDir();
  if (!dir) return names;
  std::error_code ec;
  // The error_code overloads keep an unreadable directory from throwing: ec is set, or the
  // iterator becomes the end, and the loop stops with the names found so far.
  for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    // ".yaml" is five characters long, so a file called just ".yaml" has no cluster name and is
    // skipped. If is_regular_file fails, only this entry is lost: increment resets ec before the
    // loop tests it again.
    if (file.size() > 5 && file.ends_with(".yaml") && it->is_regular_file(ec)) {
      // "prod.yaml" has nine characters; the first four, "prod", are the name.
      names.push_back(file.substr(0, file.size() - 5));
    }
  }
  // Directory iteration has no specified order; sorting makes the answer repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The lambda accepts exactly one word and matches it by exact, case-sensitive comparison. A new
// shell needs a script constant, a branch here and its name in the description and both error
// messages.
std::unique_ptr<cli::Command> NewCompletionCmd(const cli::Loaders& loaders) {
  return NewHiddenCommand("completion", "Print the completion script of a shell (bash, zsh or fish)", loaders,
                          [](const cli::Args& args) -> base::Error {
                            if (args.empty()) return base::Errorf("missing shell name: bash, zsh or fish");
                            if (args.size() > 1) return base::Errorf("too many arguments: {}", base::FormatList(args));
                            // Views one of the constants above, which last for the whole run, so
                            // nothing is copied.
                            std::string_view script;
                            if (args[0] == "bash") {
                              script = kBashScript;
                            } else if (args[0] == "zsh") {
                              script = kZshScript;
                            } else if (args[0] == "fish") {
                              script = kFishScript;
                            } else {
                              return base::Errorf("unknown shell {}: bash, zsh or fish", base::Quote(args[0]));
                            }
                            // A failed write becomes the command's error.
                            return base::Stdout().Write(script);
                          });
}

// `root` is captured by reference and read only when the command runs. It must therefore outlive
// the returned command, and subcommands added to it after this call are still seen.
std::unique_ptr<cli::Command> NewCompleteCmd(const cli::Command& root, const cli::Loaders& loaders) {
  // The words follow "--": dispatch looks at the word after a command's name
  // for another command, and must not find "get" in "__complete get".
  auto cmd = NewHiddenCommand(
      "__complete", "Print the completion candidates of a command line", loaders,
      [&root](const cli::Args& args) -> base::Error {
        // The emptiness test must come first, as it guards args[0]. A lone "--" is accepted and
        // leaves no words to complete.
        if (args.empty() || args[0] != "--") return base::Errorf("usage: __complete -- [word]...");
        // The key matches the `complete:"cluster"` tag of clusterOptions::Cluster. clusterNames is
        // handed over uncalled, so building this table does not read the directory.
        cli::completion::Sources sources{{"cluster", clusterNames}};
        // Drops the "--": from {"--", "get", "no"} the words are {"get", "no"}, the last one being
        // the word under the cursor.
        cli::Args words(args.begin() + 1, args.end());
        // The scripts depend on this layout: the kind on the first line, then one candidate per
        // line.
        return base::Stdout().Write(cli::completion::Format(cli::completion::Complete(root, words, sources)));
      });
  // A help word after a command normally prints that command's help. The line being completed may
  // itself contain "--help", which has to arrive here as an ordinary word.
  cmd->HelpWordsAsArgs = true;
  return cmd;
}

}  // namespace commands
