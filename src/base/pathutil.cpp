// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/pathutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_or_content.h"

namespace base::pathutil {

// Resolves, expands and tidies path strings, and creates directories. Expand substitutes variables
// first and only then looks for a leading "~", which it resolves through HomeDir, AccountHome and
// Join. Join and Dir rely on Clean for their normal form, and MkdirAll uses Dir to climb to an
// ancestor that exists, then creates directories on the way back down. No state is kept between
// calls, so the environment and the account file are consulted afresh.
Found Find(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return {candidate, true};
  }
  return {};
}

namespace {

// strchr also finds the terminating NUL of its string, so a NUL byte has to be ruled out
// separately.
bool isShellSpecial(char c) { return std::strchr("*#$@!?-0123456789", c) != nullptr && c != '\0'; }

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variable name after a "$" and the number of bytes it spans. An empty
// name with a non-zero width is bad syntax, whose bytes are dropped; an empty
// name with width 0 leaves the "$" as it is. These are the shell-like rules of
// Go's os.ExpandEnv, which operators' paths have always been expanded with.
std::pair<std::string_view, size_t> shellName(std::string_view s) {
  // Needs at least one byte in `s`; expandEnv calls this only when something follows the "$".
  if (s[0] == '{') {
    if (s.size() > 2 && isShellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // Without a closing brace only the "{" is dropped: "${HOME" expands to "HOME".
    return {{}, 1};
  }
  if (isShellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && isNameChar(s[i])) ++i;
  // "$HOME/x" gives the name "HOME" and width 4; "$/x" gives width 0, which keeps the "$".
  return {s.substr(0, i), i};
}

std::string expandEnv(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    // A "$" that is the last byte has no name to read and stays in the literal tail.
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s.substr(copied, j - copied));
    auto [name, width] = shellName(s.substr(j + 1));
    if (name.empty() && width == 0) {
      out.push_back('$');
    } else if (!name.empty()) {
      // The name is copied because getenv needs a terminated string. The value is appended without
      // being scanned again, so a "$" inside it stays literal.
      if (const char* value = std::getenv(std::string(name).c_str())) out.append(value);
    }
    // Leaves j on the last byte of the name, as the loop's ++j steps past it. In "a$B/c", j goes
    // from 1 to 2 and copied becomes 3, the "/".
    j += width;
    copied = j + 1;
  }
  out.append(s.substr(std::min(copied, s.size())));
  return out;
}

}  // namespace

std::string Expand(std::string_view path) {
  if (path.empty()) return std::string(path);
  std::string expanded = expandEnv(path);
  // Tested on the expanded text, so a "~" that comes from a variable's value at the start counts
  // too.
  if (expanded.empty() || expanded[0] != '~') return expanded;
  auto home = HomeDir();
  // A failed lookup is not reported: the caller gets the path with its "~" still in place.
  if (!home) return expanded;
  return Join(*home, std::string_view(expanded).substr(1));
}

base::Result<std::string> HomeDir() { return AccountHome(::getuid()); }

base::Result<std::string> AccountHome(uid_t uid, const std::string& accountFile) {
  auto content = base::ReadFile(accountFile);
  if (!content) {
    // No account file is no entry, as glibc's files service has it.
    if (content.error().Is(base::ErrorTag::notExist)) return base::Fail(base::Errorf("user: unknown userid {}", uid));
    return base::Fail(base::Errorf("user: lookup userid {}: {}", uid, content.error()));
  }
  const std::string wanted = std::to_string(uid);
  // The views below point into `content`, so the home directory is copied into a string before it
  // is returned.
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view entry = rest.substr(0, newline);
    // npos + 1 would wrap to 0 and start over at the same entry, hence the separate case for a
    // last line without a line feed.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
    if (entry.empty() || entry.front() == '#') continue;
    // name:password:uid:gid:gecos:home:shell; the compat service's "+" and
    // "-" entries name other databases and are passed over.
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      const size_t colon = entry.find(':', start);
      fields.push_back(entry.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // Six fields suffice, since the home directory is the sixth and the shell is not read.
    if (fields.size() < 6 || fields[0].empty() || fields[0].front() == '+' || fields[0].front() == '-') continue;
    if (fields[2] == wanted) return std::string(fields[5]);
  }
  return base::Fail(base::Errorf("user: unknown userid {}", uid));
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // `parts` works as a stack: "/a/b/../c" pops "b" and gives "/a/c". A ".." with nothing to
      // cancel is kept in a relative path ("../../a" stays) and dropped at the root ("/.." is
      // "/").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  // Joining an empty first part with "/" would turn the relative "a" into the rooted "/a".
  if (first.empty()) return Clean(second);
  if (second.empty()) return Clean(first);
  std::string joined(first);
  joined.push_back('/');
  joined.append(second);
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/" and not an empty path, which Clean would turn into
  // "."; for "a/b" Clean removes it again.
  return Clean(path.substr(0, slash + 1));
}

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = Dir(dir);
  // Dir settles at "/" or ".", where parent equals dir and the recursion ends.
  if (parent != dir) {
    if (base::Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Saved first because lstat may overwrite errno. The check also accepts "a/b/", whose parent
    // step has just made "a/b".
    int err = errno;
    // Another process may have made it in the meantime.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::PathError("mkdir", dir, err);
  }
  return {};
}

}  // namespace base::pathutil
