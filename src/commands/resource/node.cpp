// The node resource: list the cluster's nodes, remove one.
#include "commands/options.h"
#include "commands/resource/resource.h"

namespace commands::resource {
namespace {

struct getNodesConfig {
  clusterOptions Connection;
  bool Details;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getNodesConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getNodesConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Details, R"(description:"Print details about each node")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml | text)")~"));
  }
};

struct deleteNodeConfig {
  clusterOptions Connection;
  std::string ID;

  static constexpr std::string_view TypeName = "resource.deleteNodeConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = deleteNodeConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the node to delete")"));
  }
};

}  // namespace

std::unique_ptr<cli::Command> Node::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getNodesConfig>(
      name, "Get nodes from the cluster", loaders,
      [](getNodesConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      [](getNodesConfig&) { return notImplemented("get nodes"); });
}

std::unique_ptr<cli::Command> Node::Delete(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<deleteNodeConfig>(
      name, "Delete a node from the cluster", loaders,
      [](deleteNodeConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](deleteNodeConfig&) { return notImplemented("delete node"); });
}

}  // namespace commands::resource
