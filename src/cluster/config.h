// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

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
#include "reflect/type.h"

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

  static constexpr std::string_view TypeName = "velctl.TLSConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = TLSConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Cert, R"(yaml:"cert")"), VELCTL_FIELD(Key, R"(yaml:"key")"),
                                    VELCTL_FIELD(CA, R"(yaml:"ca")"));
  }
};

struct KubernetesConfig {
  std::string KubeConfig;  // kube config path, used as written
  std::string Namespace;
  uint16_t ForwardedPort = 0;

  base::Error Validate() const;
  friend bool operator==(const KubernetesConfig&, const KubernetesConfig&) = default;

  static constexpr std::string_view TypeName = "velctl.KubernetesConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = KubernetesConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(KubeConfig, R"(yaml:"config_path")"),
                                    VELCTL_FIELD(Namespace, R"(yaml:"namespace")"),
                                    VELCTL_FIELD(ForwardedPort, R"(yaml:"forwarded_port")"));
  }
};

struct SwarmConfig {
  std::vector<std::string> Hosts;  // tried in this order
  uint16_t Port = 0;

  base::Error Validate() const;
  friend bool operator==(const SwarmConfig&, const SwarmConfig&) = default;

  static constexpr std::string_view TypeName = "velctl.SwarmConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = SwarmConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Hosts, R"(yaml:"hosts")"), VELCTL_FIELD(Port, R"(yaml:"port")"));
  }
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

  // The file's keys, in the order they are written; absent sections are
  // left out, except TLS, which is written as null.
  static constexpr std::string_view TypeName = "velctl.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(VELCTL_FIELD(ClusterName, R"(yaml:"cluster_name")"),
                                    VELCTL_FIELD(TLS, R"(yaml:"tls")"),
                                    VELCTL_FIELD(Kubernetes, R"(yaml:"kubernetes,omitempty")"),
                                    VELCTL_FIELD(Swarm, R"(yaml:"swarm,omitempty")"));
  }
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
