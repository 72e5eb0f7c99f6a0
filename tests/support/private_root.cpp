// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "support/private_root.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/files.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Root may make mount namespaces directly; another user may through a user
// namespace of its own, where the kernel allows it.
const std::vector<std::vector<std::string>> kUnshares = {
    {"unshare", "-m", "--propagation", "private"},
    {"unshare", "-r", "-m", "--propagation", "private"},
};

// Runs `argv` with its program looked up in PATH.
ProcessResult runFromPath(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
  // The last "sh" becomes $0, so the program's name lands in $1 and "$@" holds the complete
  // command. exec replaces the shell, which makes the status and signals the program's own.
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\"", "sh"});
  return Run(argv, env);
}

struct Probe {
  std::vector<std::string> unshare;  // empty when none works
  std::string why;
};

// The function-local static makes the trial run once per process, on first use; later calls return
// the same answer even if the machine's permissions change meanwhile.
const Probe& probe() {
  static const Probe result = [] {
    Probe p;
    for (const auto& candidate : kUnshares) {
      std::vector<std::string> argv = candidate;
      // A real mount is tried because unshare can succeed where mounting is still refused. The
      // tmpfs on /mnt lives in the trial's own namespace and disappears with it.
      argv.insert(argv.end(), {"sh", "-c", "mount -t tmpfs probe /mnt"});
      ProcessResult r = runFromPath(argv);
      if (r.status == 0) {
        // `why` may already hold the first candidate's error here, so callers decide by whether
        // `unshare` is empty and not by `why`.
        p.unshare = candidate;
        return p;
      }
      p.why += "[exit " + std::to_string(r.status) + "] " + r.err;
    }
    return p;
  }();
  return result;
}

// Mounts a tmpfs on $root, binds the host's top-level entries into it except
// the names listed in $1, copies each file $dir/files/N to its path, then
// runs the test's script in the new root.
constexpr const char* kSetup = R"~(
own=$1 dir=$2 count=$3 script=$4
shift 4
root=$dir/root
set -e
mount -t tmpfs velctl-test "$root"
for entry in /*; do
  name=${entry#/}
  case " $own " in *" $name "*) mkdir "$root/$name"; continue ;; esac
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    mount --rbind "$entry" "$root/$name"
  fi
done
for name in $own; do mkdir -p "$root/$name"; done
i=0
while [ $i -lt "$count" ]; do
  target=$(cat "$dir/files/$i.path")
  case "$target" in
    */) mkdir -p "$root$target" ;;
    *) mkdir -p "$root$(dirname "$target")"; cp "$dir/files/$i" "$root$target" ;;
  esac
  i=$((i + 1))
done
set +e
exec chroot "$root" /bin/sh -c "$script" sh "$@"
)~";

}  // namespace

std::optional<std::string> PrivateRootUnavailable() {
  if (probe().unshare.empty()) return "mount namespaces are not permitted here: " + probe().why;
  return std::nullopt;
}

ProcessResult RunInPrivateRoot(const std::map<std::string, std::string>& files, const std::string& script,
                               const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  if (probe().unshare.empty()) throw std::runtime_error("no private mount namespace: " + probe().why);
  std::string pattern = (fs::temp_directory_path() / "velctl-root-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = pattern;
  // "root" is the mount point for the new tmpfs; "files" carries the contents, under numbers, to
  // the setup script.
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "files");

  std::string own;
  int count = 0;
  for (const auto& [path, content] : files) {
    if (!path.starts_with("/") || path.size() < 2) throw std::runtime_error("not an absolute path: " + path);
    // For "/run/secrets/token" the second slash is at 4, so this takes 3 characters from 1: "run".
    // For "/run" there is no second slash, and the huge count is cut at the end of the string,
    // giving "run" too.
    std::string top = path.substr(1, path.find('/', 1) - 1);
    // The spaces around both sides make the search match whole names: "va" is not found in " var
    // ". The script splits the list at spaces, so a top-level name must not contain one.
    if ((" " + own + " ").find(" " + top + " ") == std::string::npos) own += (own.empty() ? "" : " ") + top;
    // The target path travels in a file beside the content, as N.path and N, and the script counts
    // N from 0 up to `count`.
    testsupport::WriteFile(dir / "files" / (std::to_string(count) + ".path"), path);
    testsupport::WriteFile(dir / "files" / std::to_string(count), content);
    ++count;
  }

  std::vector<std::string> argv = {"timeout", "20"};
  argv.insert(argv.end(), probe().unshare.begin(), probe().unshare.end());
  // After the script text, "sh" is $0 and the next four words are $1 to $4, which kSetup reads and
  // then drops with `shift 4`. A further parameter here needs the same change there, or `args` no
  // longer start at $1.
  argv.insert(argv.end(), {"sh", "-c", kSetup, "sh", own, dir.string(), std::to_string(count), script});
  argv.insert(argv.end(), args.begin(), args.end());
  // `env` applies to the whole chain, so a changed PATH also affects how timeout and unshare are
  // found.
  ProcessResult result = runFromPath(argv, env);
  std::error_code ec;
  // The mounts were made in the private namespace, so from here "root" is an empty directory and
  // the removal does not reach the host's bound directories.
  fs::remove_all(dir, ec);
  return result;
}

std::vector<std::string> WithHostsFile(const std::string& hosts, const std::vector<std::string>& argv) {
  if (probe().unshare.empty()) throw std::runtime_error("no private mount namespace: " + probe().why);
  std::vector<std::string> line = {"/bin/sh", "-c", "exec \"$@\"", "sh"};
  line.insert(line.end(), probe().unshare.begin(), probe().unshare.end());
  // `hosts` is passed as $0, which keeps it out of "$@". The && stops the program from starting
  // with the machine's own hosts file when the bind fails.
  line.insert(line.end(), {"/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts});
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

}  // namespace testsupport
