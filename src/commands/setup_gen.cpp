// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup gen`: the platform installation files of a cluster set up by
// `setup`, rendered from the built-in templates to standard output. Messages
// go to standard error so that the output can be piped into the platform's
// tools.
#include <string>
#include <vector>

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/pathutil.h"
#include "base/writer.h"
#include "cluster/config.h"
#include "commands/buildinfo.h"
#include "commands/spec/options.h"
#include "commands/setup.h"

#include <algorithm>
#include "docker/client.h"
#include "docker/ucp.h"

namespace commands::setup {
namespace {

// Turns the record that setup stored for a cluster, together with the options, into deployment
// files. RunGenerate drives the steps in a fixed order: it takes the platform from the record,
// lets Detect fill in missing options, has Validate check the result, and only then reads the
// bundle and renders. For Swarm, genConfig passes both steps on to genSwarmConfig; for Kubernetes
// it only asks for a bundle. The node list travels as one comma-separated text and is cut up just
// before rendering.
constexpr std::string_view kKubernetes = "kubernetes";
constexpr std::string_view kSwarm = "swarm";

std::string operationsDocsURL() { return std::string(buildinfo::kDocsURL) + "/operations/introduction"; }

// The separator goes before each item but the first, so "n1" and "n2" give "n1,n2" and an empty
// list gives an empty text.
std::string join(const docker::NodeIDs& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

base::Result<docker::NodeIDs> GetSwarmNodeIDs(std::string_view role) {
  auto client = docker::NewClientFromEnv();
  if (!client) return base::Fail(base::Errorf("unable to connect to the docker API: {}", client.error()));
  auto nodes = (*client)->NodeList(role);
  if (!nodes) return base::Fail(base::Errorf("unable to find manager nodes: {}", nodes.error()));
  return std::move(*nodes);
}

// A node list given by the user is kept and the daemon is not asked. Otherwise the IDs found are
// joined into the same comma-separated form, so that Validate and RunGenerate handle both alike.
base::Error genSwarmConfig::Detect() {
  if (!Nodes.empty()) return {};
  // Behind UCP the controllers run on workers unless managers are allowed
  // too, in which case every node qualifies.
  std::string_view role = "manager";
  if (!UCPBundle.empty()) role = AllowManagers ? "" : "worker";
  auto ids = GetSwarmNodeIDs(role);
  if (!ids) return base::Errorf("could not detect swarm manager nodes: {}", ids.error());
  if (ids->empty()) return base::Error::New("could not detect swarm manager nodes");
  Nodes = join(*ids, ",");
  if (AssetsPath.empty()) AssetsPath = "./assets";
  return {};
}

base::Error genSwarmConfig::Validate() const {
  if (Nodes.empty()) return base::Error::New("missing swarm controller nodes");
  if (AssetsPath.empty()) return base::Error::New("assets path is required");
  return {};
}

base::Error genConfig::Detect(std::string_view platform) {
  if (platform != kSwarm) return {};
  // Made even when no Swarm options were given: Detect needs a place for the nodes it finds, and
  // RunGenerate fills in the Swarm data only if this section exists.
  if (!Swarm) Swarm = std::make_unique<genSwarmConfig>();
  return Swarm->Detect();
}

base::Error genConfig::Validate(std::string_view platform) const {
  if (Bundle.empty()) return base::Error::New("a bundle is required");
  if (platform != kSwarm) return {};
  if (!Swarm) return base::Error::New("missing swarm controller nodes");
  if (auto err = Swarm->Validate()) return err;
  // The pieces of SplitList, counted without making them: a detected list
  // may hold many nodes.
  const auto nodeCount = static_cast<long long>(std::count(Swarm->Nodes.begin(), Swarm->Nodes.end(), ',')) + 1;
  // "n1,n2,n3" has two commas and counts as 3 nodes, enough for 3 controllers but not for 5. An
  // empty list would count as 1, but Swarm->Validate has already refused it.
  if (nodeCount < Controllers) {
    std::string_view role = "managers";
    if (!Swarm->UCPBundle.empty()) role = Swarm->AllowManagers ? "" : "workers";
    return base::Error::New(fmt::format(
        "the number of swarm {} nodes must be greater or equal to the number of controllers required", role));
  }
  return {};
}

// The name must match exactly, and the caller owns the renderer it gets.
base::Result<std::unique_ptr<templates::Renderer>> ResolvePlatformTemplate(std::string_view platform) {
  if (platform == kKubernetes) return std::make_unique<templates::KubernetesRenderer>();
  if (platform == kSwarm) return std::make_unique<templates::SwarmRenderer>();
  return base::Fail(base::Errorf("unsupported platform {}", base::Quote(platform)));
}

base::Error RunGenerate(genConfig& config) {
  auto configPath = cluster::ConfigPath(config.Cluster);
  if (!configPath) return configPath.error();
  auto clusterConfig = cluster::ReadConfig(*configPath);
  if (!clusterConfig) {
    return base::Errorf("no valid cluster configuration found for cluster {}: {}", base::Quote(config.Cluster),
                        clusterConfig.error());
  }
  // A valid file names at least one platform; Kubernetes wins over Swarm.
  std::string_view platform = clusterConfig->Kubernetes ? kKubernetes : kSwarm;

  // Detect comes first because Validate refuses an empty node list, which Detect may still fill.
  if (auto err = config.Detect(platform)) return err;
  if (auto err = config.Validate(platform)) {
    return base::Errorf("unable to validate setup configuration: {}", err);
  }

  auto renderer = ResolvePlatformTemplate(platform);
  if (!renderer) return renderer.error();

  std::string bundlePath = base::pathutil::Expand(config.Bundle);
  auto bundle = base::ReadFile(bundlePath);
  if (!bundle) return base::Errorf("unable to read bundle: {}", bundle.error());

  auto component = (*renderer)->GetComponent(config.Controllers, config.Proxies);
  if (!component) return component.error();

  templates::Config data;
  data.Cluster = config.Cluster;
  data.Controllers = config.Controllers;
  data.Proxies = config.Proxies;
  if (config.Log) data.Log = {config.Log->Level, config.Log->FilePath, config.Log->Format};
  // Moved only now, since the path was needed above to read the file.
  data.TLS.BundlePath = std::move(bundlePath);
  data.TLS.Bundle = std::move(*bundle);
  if (clusterConfig->Kubernetes) data.Kubernetes.Namespace = clusterConfig->Kubernetes->Namespace;

  // On the Swarm platform the section is set by now, as genConfig::Detect creates a missing one.
  // It can still be null when the record names Kubernetes as well, because Detect then returns
  // early.
  if (clusterConfig->Swarm && config.Swarm) {
    if (!config.Swarm->UCPBundle.empty()) {
      auto ucp = docker::ExtractUCPBundle(base::pathutil::Expand(config.Swarm->UCPBundle),
                                          base::pathutil::Expand(config.Swarm->AssetsPath));
      if (!ucp) return base::Errorf("unable to prepare UCP bundle: {}", ucp.error());
      data.Swarm.UCPEndpoint = ucp->Host;
      data.Swarm.UCPBundleFiles = {ucp->CAPath, ucp->CertPath, ucp->KeyPath};
      if (auto err = base::Stderr().Write(
              fmt::format("UCP support is enabled on this cluster. Endpoint is {}\n", base::Quote(ucp->Host)))) {
        return err;
      }
    }
    // Controllers are pinned to the first nodes only, and a detected list may
    // name millions, which would cost far more as separate texts than as one.
    data.Swarm.Nodes = SplitList(config.Swarm->Nodes, static_cast<size_t>(config.Controllers));
  }

  // Standard output is first written here, after the options, the bundle and any UCP bundle have
  // been dealt with, so a failure in those steps sends nothing down a pipe.
  if (auto err = (*renderer)->Render(base::Stdout(), *component, data)) return err;
  return base::Stderr().Write(fmt::format("Additional information can be found at: {}\n", operationsDocsURL()));
}

}  // namespace commands::setup
