// velctl without a cluster file talks to a controller's default local socket:
// "/var/run/velmora/velctl.sock", else "/socket/velctl.sock". Those paths are
// made inside a private mount namespace and a throw-away root, so the machine
// is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// Builds a root on a tmpfs that shows the host's top-level directories (bind
// mounts, so the binaries and libraries are found) except /var and /socket,
// which are its own; then runs the scenario in it.
constexpr const char* kScript = R"~(
root=$1 velctl=$2 dev=$3
set -e
mount -t tmpfs velctl-test "$root"
for entry in /*; do
  name=${entry#/}
  case "$name" in var|socket) continue ;; esac
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    mount --rbind "$entry" "$root/$name"
  fi
done
mkdir -p "$root/var/run/velmora" "$root/socket"
set +e
exec chroot "$root" /bin/sh -c '
velctl=$1 dev=$2
export VELMORA_HOME=/no-velmora-home
pids=
trap "kill \$pids 2>/dev/null; wait" EXIT
# Starts a controller and returns once it says it is listening.
start() {
  mkfifo /ready
  "$dev" "$@" > /ready &
  pids="$pids $!"
  read line < /ready
  rm /ready
  echo "$line"
}
echo "[no socket]"
"$velctl" recover 2>&1; echo "exit $?"
echo "[second path only]"
start --socket /socket/velctl.sock --nodes 2 --lost-quorum
"$velctl" recover 2>&1; echo "exit $?"
"$velctl" get nodes 2>&1 | grep -c controller-
echo "[both paths]"
start --socket /var/run/velmora/velctl.sock --nodes 3
"$velctl" get nodes 2>&1 | grep -c controller-
' sh "$velctl" "$dev"
)~";

// Runs `argv` with its program looked up in PATH.
testsupport::ProcessResult runFromPath(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\"", "sh"});
  return testsupport::Run(argv);
}

TEST(DefaultSocket, FoundInItsOrderWithoutAClusterFile) {
  // Root may make mount namespaces directly; an unprivileged user may through
  // a user namespace of its own, where the kernel allows it.
  std::vector<std::string> unshare;
  std::string why;
  for (std::vector<std::string> candidate : {std::vector<std::string>{"unshare", "-m", "--propagation", "private"},
                                             std::vector<std::string>{"unshare", "-r", "-m", "--propagation", "private"}}) {
    std::vector<std::string> probe = candidate;
    probe.insert(probe.end(), {"sh", "-c", "mount -t tmpfs probe /mnt"});
    auto r = runFromPath(probe);
    if (r.status == 0) {
      unshare = candidate;
      break;
    }
    why += "[exit " + std::to_string(r.status) + "] " + r.err;
  }
  if (unshare.empty()) GTEST_SKIP() << "mount namespaces are not permitted here: " << why;

  std::string pattern = (fs::temp_directory_path() / "velctl-ns-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = pattern;
  fs::create_directory(dir / "root");

  std::vector<std::string> argv = {"timeout", "20"};
  argv.insert(argv.end(), unshare.begin(), unshare.end());
  argv.insert(argv.end(), {"sh", "-c", kScript, "sh", (dir / "root").string(), VELCTL_BINARY, DEVCONTROLLER_PATH});
  auto r = runFromPath(argv);
  std::error_code ec;
  fs::remove_all(dir, ec);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[no socket]\n"
            "velctl encountered an error: command recover error: unable to find config "
            "\"/no-velmora-home/default.yaml\" and failed to connect to socket: unable to find a valid socket\n"
            "exit 1\n"
            "[second path only]\n"
            "listening on unix:/socket/velctl.sock\n"
            "exit 0\n"
            "1\n"  // the recovered cluster keeps its one reachable node
            "[both paths]\n"
            "listening on unix:/var/run/velmora/velctl.sock\n"
            "3\n")
      << r.err;
  // Nothing of it is left outside the namespace.
  EXPECT_FALSE(fs::exists("/socket"));
  EXPECT_FALSE(fs::exists("/var/run/velmora"));
}

}  // namespace
