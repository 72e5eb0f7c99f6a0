// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Shell completion: what to offer for the word under the cursor, worked out
// from the command tree and the option rows that the help shows, so the two
// never disagree. The shell scripts hand the command line to the hidden
// `__complete` command and turn its answer into their own candidates.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli::completion {

// What the shell is to offer.
struct Reply {
  enum class Kind { words, files, directories };
  Kind kind = Kind::words;
  // Whole words, starting with the word under the cursor ("--format=json" for
  // "--format=j"). Files and directories are listed by the shell itself, from
  // the text after the "=" of an option word.
  std::vector<std::string> words;
};

// Named lists of values (such as "cluster"), read when an option's `complete`
// tag names them.
using Sources = std::map<std::string, std::function<std::vector<std::string>()>, std::less<>>;

// `words` are the words of the command line after the program's name; the
// last is the word under the cursor (empty after a blank).
//
// An option's values come from its `complete` tag when it has one: "file",
// "dir", the name of a source, or a list ("tar|zip"); else booleans offer
// true and false, and a description that ends with a list of words
// ("(json | yaml | text)", "format: json | common") offers those words.
Reply Complete(const Command& root, const Args& words, const Sources& sources);

// The answer as the scripts read it: a first line ":words", ":files" or
// ":dirs", then one word per line.
std::string Format(const Reply& reply);

}  // namespace cli::completion
