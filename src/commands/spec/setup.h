// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup` and `setup gen`: the option records of the two commands. Their
// detection and validation run with the commands (commands/setup.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "reflect/type.h"

namespace commands::setup {

// Each record pairs plain members with a static Fields() table, through which the reflection layer
// learns the members and their tags. setupConfig and genConfig are the top-level records and own
// their optional sections through unique_ptr, so a section can be absent. Where a record has them,
// SetDefaults() writes fixed presets, Detect() fills in values found at run time, and Validate()
// gives its verdict as a base::Error. Presets of the top-level records come from the lambdas in
// setup.cpp instead.
struct kubernetesConfig {
  std::string KubeConfig;
  std::string Namespace;
  long long ForwardedPort;

  // Leaves KubeConfig alone, because an empty path is what makes Detect() look for one. A path
  // preset here would switch that search off.
  void SetDefaults() {
    Namespace = "velmora";
    ForwardedPort = 55055;
  }
  // Fills an empty KubeConfig from KUBECONFIG, else with ~/.kube/config.
  void Detect();
  // Being const, it judges the values as they stand and cannot fill any in, so Detect() has to run
  // first for a path that was not given.
  base::Error Validate() const;

  static constexpr std::string_view TypeName = "setup.kubernetesConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = kubernetesConfig;
    // The ~ in the raw string delimiter is needed: the description ends in a parenthesis followed
    // by a quote, which would close a plain raw string early.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(KubeConfig,
                     R"~(description:"Path to the Kubernetes config file (usually located in $HOME/.kube/config)" complete:"file")~"),
        VELCTL_FIELD(Namespace, R"(description:"Kubernetes namespace to install Velmora in")"),
        VELCTL_FIELD(ForwardedPort, R"(description:"Local port to forward the API on")"));
  }
};

struct swarmConfig {
  std::string Hosts;
  long long Port;

  // Hosts gets no preset, so it stays as it was while Port is overwritten. Call this before user
  // values are applied.
  void SetDefaults() { Port = 55055; }
  base::Error Validate() const;

  static constexpr std::string_view TypeName = "setup.swarmConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = swarmConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Hosts,
                     R"(description:"A comma separated list of hosts/IPs to connect to the Velmora Controller API on")"),
        VELCTL_FIELD(Port, R"(description:"The port on which to connect to the Velmora Controller API on")"));
  }
};

struct setupConfig {
  std::string Output;
  bool Force;
  // A null section is left out when the record is encoded. The allowEmpty label in Fields() gives
  // a filled section a row of its own in the flat option list, with "false" as its default, beside
  // the rows of its options.
  std::unique_ptr<kubernetesConfig> Kubernetes;
  std::unique_ptr<swarmConfig> Swarm;
  bool OnPremise;
  std::string Cluster;

  void Detect();
  base::Error Validate() const;

  static constexpr std::string_view TypeName = "setup.setupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = setupConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Output, R"(description:"The path to store the installation bundle" complete:"file")"),
        VELCTL_FIELD(Force, R"(description:"Force the installation to proceed over a previous installation")"),
        VELCTL_FIELD(Kubernetes, R"(description:"Kubernetes configuration" label:"allowEmpty")"),
        VELCTL_FIELD(Swarm, R"(description:"Swarm configuration" label:"allowEmpty")"),
        VELCTL_FIELD(OnPremise, R"(description:"On-Premise configuration")"),
        VELCTL_FIELD(Cluster, R"(description:"The cluster name to install under")"));
  }
};

// The log settings of the cluster's nodes, copied into the generated files.
struct logConfig {
  std::string Level;
  std::string FilePath;
  std::string Format;

  // The reflected name is a fixed string and need not match the C++ name, so search for both when
  // tracing this type.
  static constexpr std::string_view TypeName = "types.VelmoraLog";
  static std::vector<reflect::Field> Fields() {
    using Self = logConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Level, R"(description:"Log level set to restrict logs to logs.")"),
        VELCTL_FIELD(FilePath, R"(description:"Log file path. Stdout is used when omitted or empty." complete:"file")"),
        VELCTL_FIELD(Format, R"(description:"Log format: json | common")"));
  }
};

struct genSwarmConfig {
  std::string UCPBundle;
  bool AllowManagers;
  std::string AssetsPath;
  // One text holding a comma separated list, not a vector. Leaving it empty is what asks Detect()
  // to look the nodes up.
  std::string Nodes;

  // Lists the Swarm nodes for the controllers through the Docker API when no
  // node is given.
  base::Error Detect();
  base::Error Validate() const;

  // The C++ name differs from the reflected one because the `setup` record already uses
  // swarmConfig in this namespace; the gen. prefix keeps the reflected names apart.
  static constexpr std::string_view TypeName = "gen.swarmConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = genSwarmConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(UCPBundle, R"(description:"Set the path to the ucp-bundle" complete:"file")"),
        VELCTL_FIELD(AllowManagers, R"(description:"(UCP Only) allows installation on both managers and workers")"),
        VELCTL_FIELD(AssetsPath, R"(description:"Path where the UCP assets will be extracted" complete:"dir")"),
        VELCTL_FIELD(
            Nodes,
            R"(description:"A comma separated list of swarm node ids to install controllers onto. Auto detection attempted if empty")"));
  }
};

struct genConfig {
  // The preset in NewGenCmd covers Bundle and Cluster but neither of the two counts.
  long long Controllers;
  long long Proxies;
  std::string Bundle;
  std::unique_ptr<logConfig> Log;
  std::unique_ptr<genSwarmConfig> Swarm;
  std::string Cluster;

  // `platform` is "kubernetes" or "swarm", as the cluster configuration file says.
  base::Error Detect(std::string_view platform);
  // The record does not store the platform, so the caller has to pass the same word here as to
  // Detect().
  base::Error Validate(std::string_view platform) const;

  static constexpr std::string_view TypeName = "gen.setupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = genConfig;
    // Log and Swarm carry an empty tag. Without allowEmpty, the flat option list shows the options
    // inside a section but no row for the section itself.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Controllers, R"(description:"The number of controllers to install")"),
        VELCTL_FIELD(Proxies, R"(description:"The number of proxies to install")"),
        VELCTL_FIELD(Bundle, R"(description:"The path to the cluster bundle" complete:"file")"), VELCTL_FIELD(Log, ""),
        VELCTL_FIELD(Swarm, ""),
        VELCTL_FIELD(Cluster, R"(description:"The cluster name to install under" complete:"cluster")"));
  }
};

// The sub-command `gen` of `setup`.
std::unique_ptr<cli::Command> NewGenCmd(const cli::Loaders& loaders);

}  // namespace commands::setup
