// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The static-configuration resource: show the cluster's static configuration.
#include "commands/spec/resource.h"

namespace commands::resource {

std::unique_ptr<cli::Command> StaticConfig::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getStaticConfigConfig>(
      name, "Get cluster static configuration", loaders,
      [](getStaticConfigConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "yaml";
      },
      Action::getStaticConfig);
}

}  // namespace commands::resource
