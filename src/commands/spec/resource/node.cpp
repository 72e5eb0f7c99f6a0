// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The node resource: list the cluster's nodes, remove one.
#include "commands/spec/resource.h"

namespace commands::resource {

// Builds the commands that list and remove nodes, each with its own record and the default cluster
// preset.
std::unique_ptr<cli::Command> Node::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getNodesConfig>(
      name, "Get nodes from the cluster", loaders,
      [](getNodesConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      Action::getNodes);
}

// ID gets no default, so the action sees an empty string when the user names no node.
std::unique_ptr<cli::Command> Node::Delete(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<deleteNodeConfig>(
      name, "Delete a node from the cluster", loaders,
      [](deleteNodeConfig& c) { c.Connection.Cluster = kDefaultCluster; }, Action::deleteNode);
}

}  // namespace commands::resource
