// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Path helpers shared by the commands: locating the first existing candidate,
// expanding the paths an operator types, Go-style lexical path joining, and
// creating the directories of a file to write.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::pathutil {

struct Found {
  std::string path;
  bool found = false;
};

// The first candidate, in order, whose file-system status can be read.
Found Find(const std::vector<std::string>& candidates);

// Replaces $NAME and ${NAME} by the environment's values (unset = empty), then
// a leading "~" by the current user's home directory. An empty path, or one
// that expands to nothing, is returned as it is.
std::string Expand(std::string_view path);

// The current user's home directory as the account database reports it
// (not $HOME); fails with "user: unknown userid N" when there is no entry.
// The database is the account file itself, read directly: the system's
// name-service plug-ins are never loaded (a static program cannot load the
// ones of the glibc it finds on the machine).
base::Result<std::string> HomeDir();
// The home directory of `uid` in `accountFile` (passwd(5)).
base::Result<std::string> AccountHome(uid_t uid, const std::string& accountFile = "/etc/passwd");

// Go's filepath.Clean and filepath.Join: lexical only, no file-system access.
std::string Clean(std::string_view path);
std::string Join(std::string_view first, std::string_view second);
// Go's filepath.Dir: everything before the last "/", cleaned ("." if none).
std::string Dir(std::string_view path);

// Creates `dir` and its missing ancestors with `mode`, as `mkdir -p` does; an
// existing directory is fine, another file in its place is "not a directory".
base::Error MkdirAll(const std::string& dir, unsigned mode);

}  // namespace base::pathutil
