// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velctl without a cluster file talks to a controller's default local socket:
// "/var/run/velmora/velctl.sock", else "/socket/velctl.sock". Those paths are
// made in a throw-away root inside a private mount namespace, so the machine
// is left as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/private_root.h"
#include "support/process.h"
#include "support/requirements.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;

// Controllers come up on the default paths one after the other; velctl runs
// between them. `start` returns once a controller says it is listening.
constexpr const char* kScenario = R"~(
velctl=$1 dev=$2
export VELMORA_HOME=/no-velmora-home
pids=
trap 'kill $pids 2>/dev/null; wait' EXIT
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
)~";

TEST(DefaultSocket, FoundInItsOrderWithoutAClusterFile) {
  const auto why = testsupport::PrivateRootUnavailable();
  VELCTL_NEEDS(!why, *why);
  auto r = testsupport::RunInPrivateRoot({{"/var/run/velmora/", ""}, {"/socket/", ""}}, kScenario,
                                         {kVelctl, DEVCONTROLLER_PATH});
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
