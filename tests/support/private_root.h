// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Runs a shell script in a throw-away root inside a private mount namespace,
// so that a test can create fixed system paths (a controller's default
// socket, a pod's service account) without changing the machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// Why private mount namespaces cannot be made here, or nothing when they can.
std::optional<std::string> PrivateRootUnavailable();

// Runs `script` with /bin/sh in a root on a tmpfs that shows the host's
// top-level directories, except those under which `files` lie: those start
// empty and hold only `files` (absolute path -> content; a path ending in "/"
// is a directory). `args` become $1...; `env` changes the environment as for
// Run. The whole run is bounded to 20 seconds.
ProcessResult RunInPrivateRoot(const std::map<std::string, std::string>& files, const std::string& script,
                               const std::vector<std::string>& args = {},
                               const std::map<std::string, std::string>& env = {});

// `argv` as a command line that runs it with /etc/hosts replaced by the file
// `hosts`, in a mount namespace of its own: names that only the test knows
// resolve there, and nothing asks DNS for them. Throws std::runtime_error
// where no such namespace can be made (PrivateRootUnavailable says why).
std::vector<std::string> WithHostsFile(const std::string& hosts, const std::vector<std::string>& argv);

}  // namespace testsupport
