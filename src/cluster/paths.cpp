// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Where the cluster files live. Kept apart from the files' contents so that
// the command tree can list the clusters without linking the TLS toolkit.
#include <cstdlib>

#include "base/pathutil.h"
#include "cluster/config.h"

namespace cluster {

base::Result<std::string> ConfigDir() {
  const char* home = std::getenv("VELMORA_HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  auto userHome = base::pathutil::HomeDir();
  if (!userHome) {
    return base::Fail(base::Errorf("unable to get current user home directory: {}", userHome.error()));
  }
  return base::pathutil::Join(*userHome, ".config/velmora");
}

base::Result<std::string> ConfigPath(std::string_view clusterName) {
  auto dir = ConfigDir();
  if (!dir) return dir;
  return base::pathutil::Join(*dir, fmt::format("{}.yaml", clusterName));
}

}  // namespace cluster
