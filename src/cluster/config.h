// The per-cluster client configuration file: which cluster, the client's
// mutual-TLS material, and how the controller API is reached (a Kubernetes
// port forward or Docker Swarm hosts). `setup` writes it; every command that
// talks to a cluster reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cluster {

// Bytes that travel through YAML as a string (PEM text, written as a literal
// block scalar); no further encoding.
using Data = std::string;

struct TLSConfig {
  Data Cert;  // client certificate, PEM
  Data Key;   // client private key, PEM
  Data CA;    // the cluster's authority certificate, PEM

  // Looks only at the type line of each field's first PEM block.
  base::Error Validate() const;
  friend bool operator==(const TLSConfig&, const TLSConfig&) = default;
};

struct KubernetesConfig {
  std::string KubeConfig;  // kube config path, used as written
  std::string Namespace;
  uint16_t ForwardedPort = 0;

  base::Error Validate() const;
  friend bool operator==(const KubernetesConfig&, const KubernetesConfig&) = default;
};

struct SwarmConfig {
  std::vector<std::string> Hosts;  // tried in this order
  uint16_t Port = 0;

  base::Error Validate() const;
  friend bool operator==(const SwarmConfig&, const SwarmConfig&) = default;
};

struct Config {
  std::string ClusterName;
  std::optional<TLSConfig> TLS;
  std::optional<KubernetesConfig> Kubernetes;  // wins over Swarm when both are present
  std::optional<SwarmConfig> Swarm;

  base::Error Validate() const;
  // Where the controller API is dialled, in order: the local end of the port
  // forward for Kubernetes, else every Swarm host at the Swarm port.
  std::vector<std::string> APIAddrs() const;
  bool IsKubernetes() const { return Kubernetes.has_value(); }

  friend bool operator==(const Config&, const Config&) = default;
};

// The directory of the cluster files: $VELMORA_HOME, else <home>/.config/velmora.
base::Result<std::string> ConfigDir();

// The file of a cluster: $VELMORA_HOME/<name>.yaml, else
// <home>/.config/velmora/<name>.yaml.
base::Result<std::string> ConfigPath(std::string_view clusterName);

// Reads, decodes (unknown keys ignored) and validates a configuration file.
base::Result<Config> ReadConfig(const std::string& path);

// Writes the record whole: the directory is created 0755, the file 0600,
// through a temporary file in the same directory renamed into place.
base::Error Store(const Config& config, const std::string& path);

// The YAML text of a record, as Store writes it.
base::Result<std::string> EncodeConfig(const Config& config);
// Decodes YAML text into a record without validating it.
base::Result<Config> DecodeConfig(std::string_view text);

}  // namespace cluster
