// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Small records that exercise the configuration engine in tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace config::testrecords {

using reflect::FieldFlags;

// Stands for an optional section with defaults. The engine may call SetDefaults again on a section
// that already holds values, as Generate does, so the method should assign fixed values and not
// build on the current ones.
struct kubernetesConfig {
  std::string KubeConfig;
  // Scalars have no initializers in these records, so tests create them with empty braces or
  // make_unique, which zero them; defaults arrive only through SetDefaults.
  std::string Namespace;
  long long ForwardedPort;
  void SetDefaults() {
    Namespace = "velmora";
    ForwardedPort = 55055;
  }
  static constexpr std::string_view TypeName = "setup.kubernetesConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = kubernetesConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(KubeConfig, R"(description:"Path to the Kubernetes config file")"),
        VELCTL_FIELD(Namespace, R"(description:"Kubernetes namespace to install Velmora in")"),
        VELCTL_FIELD(ForwardedPort, R"(description:"Local port to forward the API on")"));
  }
};

struct swarmConfig {
  std::string Hosts;
  long long Port;
  void SetDefaults() { Port = 55055; }
  // This name appears in error text, as in "type *setup.swarmConfig", so changing it breaks the
  // expected messages in the parser tests.
  static constexpr std::string_view TypeName = "setup.swarmConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = swarmConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Hosts, R"(description:"Hosts")"),
                                    VELCTL_FIELD(Port, R"(description:"Port")"));
  }
};

struct setupConfig {
  std::string Output;
  bool Force;
  // A null pointer means the section was not asked for. It is created when a label names it or a
  // field below it.
  std::unique_ptr<kubernetesConfig> Kubernetes;
  std::unique_ptr<swarmConfig> Swarm;
  bool OnPremise;
  std::string Cluster;
  static constexpr std::string_view TypeName = "setup.setupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = setupConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Output, R"(description:"The path to store the installation bundle")"),
        VELCTL_FIELD(Force, R"(description:"Force the installation")"),
        VELCTL_FIELD(Kubernetes, R"(description:"Kubernetes configuration" label:"allowEmpty")"),
        VELCTL_FIELD(Swarm, R"(description:"Swarm configuration" label:"allowEmpty")"),
        VELCTL_FIELD(OnPremise, R"(description:"On-Premise configuration")"),
        VELCTL_FIELD(Cluster, R"(description:"The cluster name to install under")"));
  }
};

struct server {
  std::string URL;
  long long Weight;
  // In this type a bare number counts seconds.
  base::ConfigDuration Timeout;
  void SetDefaults() { Weight = 1; }
  static constexpr std::string_view TypeName = "test.server";
  static std::vector<reflect::Field> Fields() {
    using Self = server;
    return reflect::FieldList<Self>(VELCTL_FIELD(URL, R"(description:"Server URL")"),
                                    VELCTL_FIELD(Weight, R"(description:"Weight")"),
                                    VELCTL_FIELD(Timeout, R"(description:"Timeout")"));
  }
};

struct entryPoint {
  std::string Address;
  // In this type a bare number counts nanoseconds, so "5s" and "5" differ by a factor of 10^9.
  base::TimeDuration Grace;
  void SetDefaults() { Address = ":8080"; }
  static constexpr std::string_view TypeName = "test.entryPoint";
  static std::vector<reflect::Field> Fields() {
    using Self = entryPoint;
    return reflect::FieldList<Self>(VELCTL_FIELD(Address, R"(description:"Listening address")"),
                                    VELCTL_FIELD(Grace, R"(description:"Grace period")"));
  }
};

// Has no SetDefaults, which the engine must accept: existing values then stay as they are.
struct common {
  std::string Name;
  static constexpr std::string_view TypeName = "test.common";
  static std::vector<reflect::Field> Fields() {
    using Self = common;
    return reflect::FieldList<Self>(VELCTL_FIELD(Name, R"(description:"Name")"));
  }
};

// Every shape the engine handles, in one record.
struct options {
  // Listed below with the embedded flag, so its field is reached as korvane.name, without a common
  // segment in the label.
  common Common;
  std::string Cluster;
  bool Force;
  // The narrow types make range checks visible: 999 overflows this field, and -1 is refused for
  // Port.
  int8_t Small;
  uint16_t Port;
  float Ratio;
  base::ConfigDuration Timeout;
  base::TimeDuration Delay;
  std::vector<std::string> Ips;
  std::vector<long long> Ports;
  std::vector<double> Weights;
  std::vector<server> Servers;
  // Elements sit behind pointers, so the engine has to allocate each one before it applies
  // defaults and fills it.
  std::vector<std::unique_ptr<server>> Mirrors;
  // Bound to the label backend, without an index; filling it that way leaves exactly one element.
  std::vector<server> Backends;
  std::map<std::string, std::string> Labels;
  std::map<std::string, entryPoint> EntryPoints;
  // A label may name an outer entry, as korvane.groups.a does, but keys nested below the inner map
  // are refused.
  std::map<std::string, std::map<std::string, std::string>> Groups;
  std::unique_ptr<kubernetesConfig> Kubernetes;
  // Its tag lacks allowEmpty, unlike that of Kubernetes, so korvane.swarm=true is an error here
  // while korvane.kubernetes=true creates the section.
  std::unique_ptr<swarmConfig> Swarm;
  std::string Secret;
  static constexpr std::string_view TypeName = "test.options";
  static std::vector<reflect::Field> Fields() {
    using Self = options;
    // C++ offers no built-in list of members, so a new member has to be added here too before the
    // engine can find it. The tags steer the decoding as well as describing the fields, so
    // changing one can change which labels are accepted.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Common, "", FieldFlags::embedded), VELCTL_FIELD(Cluster, R"(description:"Cluster")"),
        VELCTL_FIELD(Force, R"(description:"Force")"), VELCTL_FIELD(Small, ""), VELCTL_FIELD(Port, ""),
        VELCTL_FIELD(Ratio, ""), VELCTL_FIELD(Timeout, R"(description:"Timeout")"),
        VELCTL_FIELD(Delay, R"(description:"Delay")"), VELCTL_FIELD(Ips, R"(description:"IPs")"),
        VELCTL_FIELD(Ports, ""), VELCTL_FIELD(Weights, ""), VELCTL_FIELD(Servers, R"(description:"Servers")"),
        VELCTL_FIELD(Mirrors, ""), VELCTL_FIELD(Backends, R"(label-slice-as-struct:"backend")"),
        VELCTL_FIELD(Labels, R"(description:"Labels")"),
        VELCTL_FIELD(EntryPoints, R"(description:"Entry points")"), VELCTL_FIELD(Groups, ""),
        VELCTL_FIELD(Kubernetes, R"(description:"Kubernetes" label:"allowEmpty")"),
        VELCTL_FIELD(Swarm, R"(description:"Swarm")"), VELCTL_FIELD(Secret, R"(label:"-")"));
  }
};

}  // namespace config::testrecords
