// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Small records shaped like the rows and configuration sections that the
// renderers print: text columns, JSON keys, nested, embedded and optional parts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/resource/rows.h"
#include "reflect/type.h"

namespace rendertest {

using reflect::FieldFlags;

// The listings' own row types.
using NodeRow = commands::resource::node;
using TLSCertRow = commands::resource::tlsCert;
using ACMERow = commands::resource::acmeCertificate;
using SupportConfigRow = commands::support::config;
using SupportServiceRow = commands::support::service;
using SupportTaskRow = commands::support::task;

// Every scalar kind, with the cells and lines they print.
struct Scalars {
  // The tests fill this record by position, as in {"web", 8080, true, ...}, so a member that is
  // moved or inserted changes what those lists mean.
  std::string Name;
  long long Port;
  bool Enabled;
  double Ratio;
  // In text a float is widened to double first, so 0.1f prints as 0.10000000149011612. The spaces
  // inside the env tag are deliberate: the exported name must come out trimmed, as WEIGHT_F32.
  float Weight;
  // An eight-bit integer that streams would print as a character; the tests expect digits, such as
  // 255.
  uint8_t Small;
  int32_t Offset;
  // No tag hides this list. It is missing from text and env output because of its kind.
  std::vector<std::string> Tags;
  std::string Internal;

  static constexpr std::string_view TypeName = "test.scalars";
  // Columns and export lines follow the order of this list, which matches the member order. An
  // empty tag leaves the name to be derived from the member, so Port becomes PORT.
  static std::vector<reflect::Field> Fields() {
    using Self = Scalars;
    return reflect::FieldList<Self>(VELCTL_FIELD(Name, ""), VELCTL_FIELD(Port, ""), VELCTL_FIELD(Enabled, ""),
                                    VELCTL_FIELD(Ratio, ""), VELCTL_FIELD(Weight, R"(env:" WEIGHT_F32 ")"),
                                    VELCTL_FIELD(Small, ""), VELCTL_FIELD(Offset, R"(text:"-")"),
                                    VELCTL_FIELD(Tags, ""), VELCTL_FIELD(Internal, R"(env:"-" text:"-")"));
  }
};

// A cut-down static configuration: an embedded core, optional sections, maps
// of sections, both duration types and a member that is never encoded.
struct Global {
  bool CheckNewVersion;
  bool SendAnonymousUsage;

  static constexpr std::string_view TypeName = "static.Global";
  static std::vector<reflect::Field> Fields() {
    using Self = Global;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(CheckNewVersion, R"(json:"checkNewVersion,omitempty" toml:"checkNewVersion,omitempty" yaml:"checkNewVersion,omitempty")"),
        VELCTL_FIELD(SendAnonymousUsage, R"(json:"sendAnonymousUsage,omitempty" toml:"sendAnonymousUsage,omitempty" yaml:"sendAnonymousUsage,omitempty")"));
  }
};

// Both members are written as duration strings, not numbers: 180 seconds becomes "3m0s" in TOML.
// The struct has no constructor, which lets SampleConfig fill it with braces.
struct Transport {
  base::ConfigDuration GraceTimeOut;
  base::ConfigDuration IdleTimeout;

  // The JSON reader must not call this: absent sections stay without defaults.
  void SetDefaults() { GraceTimeOut.ns = 10 * base::kSecond; }

  static constexpr std::string_view TypeName = "static.EntryPointsTransport";
  static std::vector<reflect::Field> Fields() {
    using Self = Transport;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(GraceTimeOut, R"(json:"graceTimeOut,omitempty" toml:"graceTimeOut,omitempty" yaml:"graceTimeOut,omitempty")"),
        VELCTL_FIELD(IdleTimeout, R"(json:"idleTimeout,omitempty" toml:"idleTimeout,omitempty" yaml:"idleTimeout,omitempty")"));
  }
};

struct EntryPoint {
  std::string Address;
  // Null means that the section is absent, and then no table is written for it.
  std::unique_ptr<Transport> Transport_;
  // TOML output puts this list ahead of the transport table although it is declared after it. A
  // key that follows a table header belongs to that table, so plain values have to come first.
  std::vector<std::string> TrustedIPs;

  static constexpr std::string_view TypeName = "static.EntryPoint";
  static std::vector<reflect::Field> Fields() {
    using Self = EntryPoint;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Address, R"(json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(Transport_, R"(json:"transport,omitempty" toml:"transport,omitempty" yaml:"transport,omitempty")"),
        VELCTL_FIELD(TrustedIPs, R"(json:"trustedIPs,omitempty" toml:"trustedIPs,omitempty" yaml:"trustedIPs,omitempty")"));
  }
};

struct Prometheus {
  // Whole numbers keep a decimal point in TOML, so 5 is written as 5.0 and reads back as a float.
  std::vector<double> Buckets;
  bool AddEntryPointsLabels;

  static constexpr std::string_view TypeName = "types.Prometheus";
  static std::vector<reflect::Field> Fields() {
    using Self = Prometheus;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Buckets, R"(json:"buckets,omitempty" toml:"buckets,omitempty" yaml:"buckets,omitempty")"),
        VELCTL_FIELD(AddEntryPointsLabels, R"(json:"addEntryPointsLabels,omitempty" toml:"addEntryPointsLabels,omitempty" yaml:"addEntryPointsLabels,omitempty")"));
  }
};

struct API {
  bool Dashboard;
  // The dash tags keep this member out of JSON, TOML and YAML. SampleConfig still sets it, so a
  // leak would show up in the expected output.
  std::string DashboardAssets;

  static constexpr std::string_view TypeName = "static.API";
  static std::vector<reflect::Field> Fields() {
    using Self = API;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Dashboard, R"(json:"dashboard,omitempty" toml:"dashboard,omitempty" yaml:"dashboard,omitempty")"),
        VELCTL_FIELD(DashboardAssets, R"(json:"-" toml:"-" yaml:"-")"));
  }
};

struct Configuration {
  std::unique_ptr<Global> Global_;
  // Keys come out in the map's byte order, so web10 stands before web2, because '1' sorts before
  // '2'.
  std::map<std::string, std::unique_ptr<EntryPoint>> EntryPoints;
  std::unique_ptr<API> API_;
  std::unique_ptr<Prometheus> Prometheus_;
  // Declared last but printed first in TOML, ahead of the tables, for the same reason as any other
  // plain value.
  base::ConfigDuration ProvidersThrottleDuration;

  static constexpr std::string_view TypeName = "static.Configuration";
  static std::vector<reflect::Field> Fields() {
    using Self = Configuration;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Global_, R"(json:"global,omitempty" toml:"global,omitempty" yaml:"global,omitempty")"),
        VELCTL_FIELD(EntryPoints, R"(json:"entryPoints,omitempty" toml:"entryPoints,omitempty" yaml:"entryPoints,omitempty")"),
        VELCTL_FIELD(API_, R"(json:"api,omitempty" toml:"api,omitempty" yaml:"api,omitempty")"),
        VELCTL_FIELD(Prometheus_, R"(json:"prometheus,omitempty" toml:"prometheus,omitempty" yaml:"prometheus,omitempty")"),
        VELCTL_FIELD(ProvidersThrottleDuration, R"(json:"providersThrottleDuration,omitempty" toml:"providersThrottleDuration,omitempty" yaml:"providersThrottleDuration,omitempty")"));
  }
};

struct ConnPool {
  long long Size;
  base::ConfigDuration TTL;

  static constexpr std::string_view TypeName = "auth.LDAPConnPoolConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = ConnPool;
    return reflect::FieldList<Self>(VELCTL_FIELD(Size, R"(json:"size,omitempty" toml:"size,omitempty" yaml:"size,omitempty")"),
                                    VELCTL_FIELD(TTL, R"(json:"ttl,omitempty" toml:"ttl,omitempty" yaml:"ttl,omitempty")"));
  }
};

struct Source {
  std::string URL;
  // Held by value, so it cannot be absent, only zero. The TOML and YAML tags have omitempty and
  // the JSON tag does not; in TOML a zero pool leaves no connPool table behind.
  ConnPool Pool;

  static constexpr std::string_view TypeName = "auth.LDAPConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = Source;
    return reflect::FieldList<Self>(VELCTL_FIELD(URL, R"(json:"url,omitempty" toml:"url,omitempty" yaml:"url,omitempty")"),
                                    VELCTL_FIELD(Pool, R"(json:"connPool" toml:"connPool,omitempty" yaml:"connPool,omitempty")"));
  }
};

struct Cleanup {
  // Unlike the ConfigDuration members, this type is written as a bare count of nanoseconds: one
  // hour gives 3600000000000. Its tags carry no omitempty.
  base::TimeDuration GracePeriod;

  static constexpr std::string_view TypeName = "static.CleanupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = Cleanup;
    return reflect::FieldList<Self>(VELCTL_FIELD(GracePeriod, R"(json:"gracePeriod" toml:"gracePeriod" yaml:"gracePeriod")"));
  }
};

struct Cluster {
  // A cluster that is set while this is null still prints its own table header, with nothing below
  // it.
  std::unique_ptr<Cleanup> Cleanup_;

  static constexpr std::string_view TypeName = "static.ClusterConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = Cluster;
    return reflect::FieldList<Self>(VELCTL_FIELD(Cleanup_, R"(json:"cleanup,omitempty" toml:"cleanup,omitempty" yaml:"cleanup,omitempty")"));
  }
};

struct Config {
  // The embedded flag in Fields lifts this record's members to the top level: global and
  // entryPoints appear without a parent table.
  Configuration Configuration_;
  std::map<std::string, Source> AuthSources;
  std::unique_ptr<Cluster> Cluster_;

  static constexpr std::string_view TypeName = "static.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    // MakeField is called directly here because the entry needs the embedded flag and a name
    // without the member's trailing underscore.
    return reflect::FieldList<Self>(
        reflect::MakeField<&Self::Configuration_>("Configuration", "", FieldFlags::embedded),
        VELCTL_FIELD(AuthSources, R"(json:"authSources,omitempty" toml:"authSources,omitempty" yaml:"authSources,omitempty")"),
        VELCTL_FIELD(Cluster_, R"(json:"cluster,omitempty" toml:"cluster,omitempty" yaml:"cluster,omitempty")"));
  }
};

// A configuration with a little of everything set.
inline std::unique_ptr<Config> SampleConfig() {
  auto c = std::make_unique<Config>();
  // The false half is there to be dropped: omitempty leaves sendAnonymousUsage out of the output.
  c->Configuration_.Global_ = std::make_unique<Global>(Global{true, false});
  auto web = std::make_unique<EntryPoint>();
  web->Address = ":80";
  web->Transport_ = std::make_unique<Transport>(Transport{{10 * base::kSecond}, {180 * base::kSecond}});
  web->TrustedIPs = {"10.0.0.0/8", "192.168.0.1"};
  c->Configuration_.EntryPoints["web"] = std::move(web);
  // Inserted before web2, though the insertion order has no effect on a sorted map. Both entries
  // have a null transport and no trusted addresses, so only their address is printed.
  c->Configuration_.EntryPoints["web10"] = std::make_unique<EntryPoint>(EntryPoint{":8010", nullptr, {}});
  c->Configuration_.EntryPoints["web2"] = std::make_unique<EntryPoint>(EntryPoint{":8002", nullptr, {}});
  c->Configuration_.API_ = std::make_unique<API>(API{true, "<assets>"});
  c->Configuration_.Prometheus_ = std::make_unique<Prometheus>(Prometheus{{0.1, 0.3, 1.2, 5.0}, true});
  c->Configuration_.ProvidersThrottleDuration.ns = 2 * base::kSecond;
  // The empty braces zero the pool, which leaves url as the only line of this table in TOML.
  c->AuthSources["ldap"] = Source{"ldap://x", {}};
  c->Cluster_ = std::make_unique<Cluster>();
  c->Cluster_->Cleanup_ = std::make_unique<Cleanup>(Cleanup{{base::kHour}});
  return c;
}

}  // namespace rendertest
