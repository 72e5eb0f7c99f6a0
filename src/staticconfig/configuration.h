// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The static configuration: the cluster-wide start-up configuration of the
// proxy that `apply` sends and `get static-config` prints. Config (the cluster
// record) embeds the proxy's core Configuration, whose sections are top-level
// keys, and adds authentication sources and cluster settings. Sections are
// nullable: an absent section is left out of every encoding and receives no
// defaults; a section that the file decoder creates first gets SetDefaults.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reflect/type.h"
#include "staticconfig/acme.h"
#include "staticconfig/api_log.h"
#include "staticconfig/cluster.h"
#include "staticconfig/entrypoints.h"
#include "staticconfig/metrics.h"
#include "staticconfig/providers.h"
#include "staticconfig/tracing.h"

namespace staticconfig {

// Global settings. Its presets come from the apply command, so it has no
// defaults of its own.
struct Global {
  // Neither flag has an initialiser, so a Global has to be value-initialised to start with both
  // false, as std::make_unique does with empty parentheses. A plain local variable of this type
  // would hold indeterminate values.
  bool CheckNewVersion;
  bool SendAnonymousUsage;

  // The prefix is static although the C++ namespace is staticconfig: static is a keyword and
  // cannot name a namespace. The string does not follow the C++ name, so renaming the struct
  // leaves it unchanged.
  static constexpr std::string_view TypeName = "static.Global";
  // Describes the struct to generic code: each entry ties a member to its help text and its JSON,
  // TOML and YAML keys. A member added to the struct but not listed here stays invisible to code
  // that works from this table. A renamed key has to be changed in all three tags.
  static std::vector<reflect::Field> Fields() {
    using Self = Global;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            CheckNewVersion,
            R"(description:"Periodically check whether a new version has been released." label:"allowEmpty" json:"checkNewVersion,omitempty" toml:"checkNewVersion,omitempty" yaml:"checkNewVersion,omitempty")"),
        VELCTL_FIELD(
            SendAnonymousUsage,
            R"(description:"Periodically send anonymous usage statistics." label:"allowEmpty" json:"sendAnonymousUsage,omitempty" toml:"sendAnonymousUsage,omitempty" yaml:"sendAnonymousUsage,omitempty")"));
  }
};

namespace types {

// How the proxy resolves host names.
struct HostResolverConfig {
  // SetDefaults does not touch this flag. A value-initialised section that then gets its defaults
  // has a resolver file and a depth, but flattening is still false.
  bool CnameFlattening;
  std::string ResolvConfig;
  long long ResolvDepth;

  // Overwrites ResolvConfig and ResolvDepth without looking at them, so it has to run before
  // configured values are stored: a depth of 2 read earlier would become 5 again.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.HostResolverConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = HostResolverConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            CnameFlattening,
            R"(description:"Enable CNAME flattening." json:"cnameFlattening,omitempty" toml:"cnameFlattening,omitempty" yaml:"cnameFlattening,omitempty")"),
        VELCTL_FIELD(
            ResolvConfig,
            R"(description:"Resolver configuration file." json:"resolvConfig,omitempty" toml:"resolvConfig,omitempty" yaml:"resolvConfig,omitempty")"),
        VELCTL_FIELD(
            ResolvDepth,
            R"(description:"Maximum depth of recursive DNS resolution." json:"resolvDepth,omitempty" toml:"resolvDepth,omitempty" yaml:"resolvDepth,omitempty")"));
  }
};

}  // namespace types

// The proxy core's static configuration.
struct Configuration {
  // The type is qualified because the member has the same name; inside the struct, Global alone
  // means the member. The same goes for sections such as Providers and Tracing. The unique_ptr
  // members also make the struct movable but not copyable.
  std::unique_ptr<staticconfig::Global> Global;
  std::unique_ptr<staticconfig::ServersTransport> ServersTransport;
  // Held by pointer, so a name can be present with a null value; operator[] on an unknown name
  // inserts exactly that. Look names up with find and test the pointer. Iteration follows the
  // names' sort order, not the order in which they were added.
  std::map<std::string, std::unique_ptr<staticconfig::EntryPoint>> EntryPoints;
  std::unique_ptr<staticconfig::Providers> Providers;
  std::unique_ptr<staticconfig::API> API;
  // A Metrics object whose exporter pointers are all null is a section that selects no exporter,
  // so testing this pointer alone does not tell whether metrics are exported.
  std::unique_ptr<staticconfig::types::Metrics> Metrics;
  // Null and empty are different states: null means there is no ping section, while an object with
  // nothing set in it is still a section. Test the pointer, not the contents.
  std::unique_ptr<staticconfig::ping::Handler> Ping;
  std::unique_ptr<staticconfig::types::Log> Log;
  std::unique_ptr<staticconfig::types::AccessLog> AccessLog;
  std::unique_ptr<staticconfig::Tracing> Tracing;
  std::unique_ptr<staticconfig::types::HostResolverConfig> HostResolver;
  // Held by value, unlike EntryPoints, so a name that is found has an object behind it and needs
  // no null test.
  std::map<std::string, staticconfig::CertificateResolver> CertificatesResolvers;

  static constexpr std::string_view TypeName = "static.Configuration";
  static std::vector<reflect::Field> Fields() {
    using Self = Configuration;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Global,
            R"(description:"Global settings." json:"global,omitempty" toml:"global,omitempty" yaml:"global,omitempty")"),
        VELCTL_FIELD(
            ServersTransport,
            R"(description:"Transport towards back-end servers." json:"serversTransport,omitempty" toml:"serversTransport,omitempty" yaml:"serversTransport,omitempty")"),
        VELCTL_FIELD(
            EntryPoints,
            R"(description:"Entry points, by name." json:"entryPoints,omitempty" toml:"entryPoints,omitempty" yaml:"entryPoints,omitempty")"),
        VELCTL_FIELD(
            Providers,
            R"(description:"Providers of routes." json:"providers,omitempty" toml:"providers,omitempty" yaml:"providers,omitempty")"),
        VELCTL_FIELD(
            API,
            R"(description:"Enable the API and the dashboard." label:"allowEmpty" json:"api,omitempty" toml:"api,omitempty" yaml:"api,omitempty")"),
        VELCTL_FIELD(
            Metrics,
            R"(description:"Enable a metrics exporter." json:"metrics,omitempty" toml:"metrics,omitempty" yaml:"metrics,omitempty")"),
        VELCTL_FIELD(
            Ping,
            R"(description:"Enable the ping endpoint." label:"allowEmpty" json:"ping,omitempty" toml:"ping,omitempty" yaml:"ping,omitempty")"),
        VELCTL_FIELD(
            Log,
            R"(description:"Settings of the proxy's own log." label:"allowEmpty" json:"log,omitempty" toml:"log,omitempty" yaml:"log,omitempty")"),
        VELCTL_FIELD(
            AccessLog,
            R"(description:"Enable the access log." label:"allowEmpty" json:"accessLog,omitempty" toml:"accessLog,omitempty" yaml:"accessLog,omitempty")"),
        VELCTL_FIELD(
            Tracing,
            R"(description:"Enable tracing." label:"allowEmpty" json:"tracing,omitempty" toml:"tracing,omitempty" yaml:"tracing,omitempty")"),
        VELCTL_FIELD(
            HostResolver,
            R"(description:"Enable CNAME flattening." label:"allowEmpty" json:"hostResolver,omitempty" toml:"hostResolver,omitempty" yaml:"hostResolver,omitempty")"),
        VELCTL_FIELD(
            CertificatesResolvers,
            R"(description:"Certificate resolvers, by name." json:"certificatesResolvers,omitempty" toml:"certificatesResolvers,omitempty" yaml:"certificatesResolvers,omitempty")"));
  }
};

// The static configuration of a cluster (not the cluster configuration file).
struct Config {
  // Held by value, so the core configuration exists even when each of its sections is null.
  staticconfig::Configuration Configuration;
  // A source that is found by name may still have a null LDAP pointer, which has to be tested
  // before the directory's settings are read.
  std::map<std::string, staticconfig::auth::Source> AuthSources;
  // Its Cleanup and Swarm sections are nullable too, so reaching the grace period takes two tests:
  // Cluster, then Cluster->Cleanup.
  std::unique_ptr<staticconfig::ClusterConfig> Cluster;

  static constexpr std::string_view TypeName = "static.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    // The embedded flag lifts the core's fields to this level: entry points are found under
    // entryPoints, not under a key of their parent. The core's keys, authSources and cluster thus
    // share one key space, and a key added to either struct must not repeat one of the other's.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Configuration, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(
            AuthSources,
            R"(description:"Authentication sources, by name." json:"authSources,omitempty" toml:"authSources,omitempty" yaml:"authSources,omitempty")"),
        VELCTL_FIELD(
            Cluster,
            R"(description:"The cluster's own settings." json:"cluster,omitempty" toml:"cluster,omitempty" yaml:"cluster,omitempty")"));
  }
};

}  // namespace staticconfig
