// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Platform renderers: turn the installation data that `setup gen` gathers into
// the Kubernetes manifests or the Docker Swarm stack files, from the templates
// built into the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace templates {

// The container image of the product, fixed per release.
inline constexpr std::string_view Image = "store/zandrel/velmora:v2.0.5";

// The API group of the proxy's custom resources; the resource definitions and
// the cluster role must name the same group.
inline constexpr std::string_view CustomResourceGroup = "velmora.zandrel.io";

// Log settings passed to every node's command line, unchecked.
struct LogConfig {
  std::string Level;
  std::string FilePath;
  std::string Format;
};

struct TLSConfig {
  std::string BundlePath;  // where the installation bundle lies
  std::string Bundle;      // its bytes
};

struct KubernetesConfig {
  std::string Namespace;
};

struct SwarmConfig {
  std::vector<std::string> Nodes;           // node IDs for controller-0, controller-1, ...
  std::vector<std::string> UCPBundleFiles;  // imported UCP files: CA, certificate, key
  std::string UCPEndpoint;                  // the UCP Docker endpoint
};

// The data of one rendering.
struct Config {
  std::string Cluster;  // prefix of every object name
  std::int64_t Controllers = 0;
  std::int64_t Proxies = 0;
  LogConfig Log;
  TLSConfig TLS;
  KubernetesConfig Kubernetes;
  SwarmConfig Swarm;
};

// Returns a template text by file name; aborts when the name is unknown.
using AssetLookup = std::string_view (*)(std::string_view name);

class Renderer {
 public:
  virtual ~Renderer() = default;
  // The component that the counts ask for, or why they cannot be rendered.
  virtual base::Result<std::string> GetComponent(std::int64_t controllers, std::int64_t proxies) const = 0;
  // Writes the component's text to out as it is produced; after a failure part
  // of the text may already be written.
  virtual base::Error Render(base::Writer& out, std::string_view component, const Config& config) const = 0;
};

// One YAML stream holding every object of a Kubernetes installation; its only
// component is the empty name.
class KubernetesRenderer final : public Renderer {
 public:
  KubernetesRenderer();
  explicit KubernetesRenderer(AssetLookup assetFunc) : AssetFunc(assetFunc) {}

  base::Result<std::string> GetComponent(std::int64_t controllers, std::int64_t proxies) const override;
  base::Error Render(base::Writer& out, std::string_view component, const Config& config) const override;

  AssetLookup AssetFunc;
};

// A Compose stack file for either the "controllers" or the "proxies".
class SwarmRenderer final : public Renderer {
 public:
  SwarmRenderer();
  explicit SwarmRenderer(AssetLookup assetFunc) : AssetFunc(assetFunc) {}

  base::Result<std::string> GetComponent(std::int64_t controllers, std::int64_t proxies) const override;
  base::Error Render(base::Writer& out, std::string_view component, const Config& config) const override;

  AssetLookup AssetFunc;
};

}  // namespace templates
