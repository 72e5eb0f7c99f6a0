// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The cluster's own part of the static configuration: authentication sources
// and cluster settings.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace staticconfig {
namespace auth {

// Connection pool towards an LDAP directory.
struct LDAPConnPoolConfig {
  long long Size;
  long long Burst;
  base::ConfigDuration TTL;

  static constexpr std::string_view TypeName = "auth.LDAPConnPoolConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = LDAPConnPoolConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Size,
            R"(description:"Number of connections kept open." json:"size,omitempty" toml:"size,omitempty" yaml:"size,omitempty")"),
        VELCTL_FIELD(
            Burst,
            R"(description:"Number of extra connections allowed under load." json:"burst,omitempty" toml:"burst,omitempty" yaml:"burst,omitempty")"),
        VELCTL_FIELD(
            TTL,
            R"(description:"Lifetime of a pooled connection." json:"ttl,omitempty" toml:"ttl,omitempty" yaml:"ttl,omitempty")"));
  }
};

// An LDAP directory. The pool is held by value and always written in JSON,
// where the controller expects the key even when nothing is set.
struct LDAPConfig {
  std::string URL;
  bool StartTLS;
  std::string CertificateAuthority;
  bool InsecureSkipVerify;
  std::string BindDN;
  std::string BindPassword;
  staticconfig::auth::LDAPConnPoolConfig ConnPool;

  static constexpr std::string_view TypeName = "auth.LDAPConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = LDAPConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(URL,
                     R"(description:"Directory URL." json:"url,omitempty" toml:"url,omitempty" yaml:"url,omitempty")"),
        VELCTL_FIELD(
            StartTLS,
            R"(description:"Upgrade the connection with StartTLS." json:"startTLS,omitempty" toml:"startTLS,omitempty" yaml:"startTLS,omitempty")"),
        VELCTL_FIELD(
            CertificateAuthority,
            R"(description:"Certificate authority of the directory." json:"certificateAuthority,omitempty" toml:"certificateAuthority,omitempty" yaml:"certificateAuthority,omitempty")"),
        VELCTL_FIELD(
            InsecureSkipVerify,
            R"(description:"Skip verification of the directory's certificate." json:"insecureSkipVerify,omitempty" toml:"insecureSkipVerify,omitempty" yaml:"insecureSkipVerify,omitempty")"),
        VELCTL_FIELD(
            BindDN,
            R"(description:"Distinguished name used to bind." json:"bindDN,omitempty" toml:"bindDN,omitempty" yaml:"bindDN,omitempty")"),
        VELCTL_FIELD(
            BindPassword,
            R"(description:"Password used to bind." json:"bindPassword,omitempty" toml:"bindPassword,omitempty" yaml:"bindPassword,omitempty")"),
        VELCTL_FIELD(
            ConnPool,
            R"(description:"Connection pool." json:"connPool" toml:"connPool,omitempty" yaml:"connPool,omitempty")"));
  }
};

// One authentication source; the map key of authSources is its name.
struct Source {
  std::unique_ptr<staticconfig::auth::LDAPConfig> LDAP;

  static constexpr std::string_view TypeName = "auth.Source";
  static std::vector<reflect::Field> Fields() {
    using Self = Source;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        LDAP, R"(description:"An LDAP directory." json:"ldap,omitempty" toml:"ldap,omitempty" yaml:"ldap,omitempty")"));
  }
};

}  // namespace auth

// Clean-up of departed nodes. The grace period is a plain duration (a bare
// number counts nanoseconds) and is always written, also as 0.
struct CleanupConfig {
  base::TimeDuration GracePeriod;

  static constexpr std::string_view TypeName = "static.CleanupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = CleanupConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        GracePeriod,
        R"(description:"How long a departed node is kept before it is cleaned up." json:"gracePeriod" toml:"gracePeriod" yaml:"gracePeriod")"));
  }
};

// Docker Swarm settings of the cluster (not the Swarm section of the cluster
// configuration file).
struct SwarmConfig {
  bool NetworkDiscovery;

  static constexpr std::string_view TypeName = "static.SwarmConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = SwarmConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        NetworkDiscovery,
        R"(description:"Enable Swarm network discovery." json:"networkdiscovery" toml:"networkdiscovery" yaml:"networkdiscovery")"));
  }
};

// The cluster's own settings. Its clean-up section is preset by the apply
// command, so it has no defaults of its own.
struct ClusterConfig {
  std::unique_ptr<staticconfig::CleanupConfig> Cleanup;
  std::unique_ptr<staticconfig::SwarmConfig> Swarm;

  static constexpr std::string_view TypeName = "static.ClusterConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = ClusterConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Cleanup,
            R"(description:"Clean-up of departed nodes." json:"cleanup,omitempty" toml:"cleanup,omitempty" yaml:"cleanup,omitempty")"),
        VELCTL_FIELD(
            Swarm,
            R"(description:"Docker Swarm settings of the cluster." json:"swarm,omitempty" toml:"swarm,omitempty" yaml:"swarm,omitempty")"));
  }
};

}  // namespace staticconfig
