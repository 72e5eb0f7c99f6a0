// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The node resource: list the cluster's nodes, remove one.
#include "api/client.h"
#include "base/writer.h"
#include "commands/actions.h"
#include "commands/resource/rows.h"
#include "render/render.h"

namespace commands::resource {
namespace {

enum class NodeDetails { hidden, shown };

node resolveNode(const ::Node& n, NodeDetails details) {
  node row;
  row.ID = n.id();
  row.Name = n.name();
  row.Status = cli::ToTitleCase(n.status());
  // The role is shown as the controller spells it.
  row.Role = n.role();
  if (n.is_leader()) row.Role += " (Leader)";
  if (details == NodeDetails::shown) {
    row.Membership = cli::ToTitleCase(n.membership());
    row.Availability = cli::ToTitleCase(n.availability());
    row.IP = n.ip();
    row.Reachability = cli::ToTitleCase(n.raft_reachability());
  }
  return row;
}

base::Error getNodes(const getNodesConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  auto nodes = client->GetNodes();
  if (!nodes) return base::Errorf("unable to get nodes: {}", nodes.error());

  // A listing can hold millions of nodes: each row is made from the answer
  // as it is printed, not kept.
  NodeDetails details = config.Details ? NodeDetails::shown : NodeDetails::hidden;
  auto rows = [&](const std::function<void(const node&)>& visit) {
    nodes->ForEach([&](const ::Node& n) { visit(resolveNode(n, details)); });
  };
  if (auto err = render::Rows<node>(config.Format, base::Stdout(), nodes->size(), rows)) {
    return base::Errorf("unable to write nodes: {}", err);
  }
  return {};
}

base::Error deleteNode(const deleteNodeConfig& config) {
  auto client = api::Connect(config.Connection.Cluster, config.Connection.Socket);
  if (!client) return client.error();

  ::RemoveNodeRequest request;
  request.set_id(config.ID);
  if (auto err = client->RemoveNode(request)) return base::Errorf("unable to delete node: {}", err);
  return {};
}

}  // namespace

base::Error RunGetNodes(const getNodesConfig& config) { return getNodes(config); }

base::Error RunDeleteNode(const deleteNodeConfig& config) { return deleteNode(config); }

}  // namespace commands::resource
