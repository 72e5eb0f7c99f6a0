// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The metrics section of the static configuration and its exporters.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace staticconfig::types {

// Prometheus fetches its metrics, so this section names an entry point to serve them on, where the
// other exporters have an address and a push interval.
struct Prometheus {
  // Bounds have to rise strictly, as Prometheus histograms require. Each bound adds a time series
  // for every combination of labels, so a long list multiplies with the entry point and service
  // labels below.
  std::vector<double> Buckets;
  // Preset to true, and tagged omitempty. False is thus the value that differs from the preset, so
  // code that writes and rereads this section has to take care that an omitted key is not turned
  // back into true by SetDefaults.
  bool AddEntryPointsLabels;
  bool AddServicesLabels;
  // Holds a name, to be matched with a key of Configuration::EntryPoints, not an address.
  // SetDefaults stores a name only and does not create the entry point.
  std::string EntryPoint;
  // Not touched by SetDefaults, so it stays false in a value-initialised section and the endpoint
  // is routed automatically.
  bool ManualRouting;

  // Replaces the whole bucket list instead of adding to it, and switches both label flags on. Run
  // it before configured values are stored, or a flag set to false comes back as true.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.Prometheus";
  static std::vector<reflect::Field> Fields() {
    using Self = Prometheus;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Buckets,
            R"(description:"Buckets of the latency histograms, in seconds." json:"buckets,omitempty" toml:"buckets,omitempty" yaml:"buckets,omitempty")"),
        VELCTL_FIELD(
            AddEntryPointsLabels,
            R"(description:"Metrics per entry point." json:"addEntryPointsLabels,omitempty" toml:"addEntryPointsLabels,omitempty" yaml:"addEntryPointsLabels,omitempty")"),
        VELCTL_FIELD(
            AddServicesLabels,
            R"(description:"Metrics per service." json:"addServicesLabels,omitempty" toml:"addServicesLabels,omitempty" yaml:"addServicesLabels,omitempty")"),
        VELCTL_FIELD(
            EntryPoint,
            R"(description:"Entry point that serves the metrics." json:"entryPoint,omitempty" toml:"entryPoint,omitempty" yaml:"entryPoint,omitempty")"),
        VELCTL_FIELD(
            ManualRouting,
            R"(description:"Do not route the metrics endpoint automatically." json:"manualRouting,omitempty" toml:"manualRouting,omitempty" yaml:"manualRouting,omitempty")"));
  }
};

// Pushes to an agent. It has the same settings as Statsd except for the prefix, which has no
// counterpart here.
struct Datadog {
  // The preset is port 8125 on the local host, the same as for Statsd. If both exporters are
  // enabled and are meant for different receivers, at least one address has to be configured.
  std::string Address;
  // Preset to 10 seconds, which makes six pushes a minute. A shorter interval gives fresher values
  // at the price of more traffic.
  base::ConfigDuration PushInterval;
  bool AddEntryPointsLabels;
  bool AddServicesLabels;

  // Sets all four members, so nothing of an earlier state survives the call.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.Datadog";
  static std::vector<reflect::Field> Fields() {
    using Self = Datadog;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Address,
            R"(description:"Agent address." json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(
            PushInterval,
            R"(description:"Push interval." json:"pushInterval,omitempty" toml:"pushInterval,omitempty" yaml:"pushInterval,omitempty")"),
        VELCTL_FIELD(
            AddEntryPointsLabels,
            R"(description:"Metrics per entry point." json:"addEntryPointsLabels,omitempty" toml:"addEntryPointsLabels,omitempty" yaml:"addEntryPointsLabels,omitempty")"),
        VELCTL_FIELD(
            AddServicesLabels,
            R"(description:"Metrics per service." json:"addServicesLabels,omitempty" toml:"addServicesLabels,omitempty" yaml:"addServicesLabels,omitempty")"));
  }
};

// The type is spelt Statsd, but the member of Metrics that holds it and its key are spelt StatsD
// and statsD. The TypeName follows the type.
struct Statsd {
  std::string Address;
  base::ConfigDuration PushInterval;
  bool AddEntryPointsLabels;
  bool AddServicesLabels;
  // Keeps names apart when several senders share one StatsD server. Changing it renames the
  // metrics, so dashboards and alerts that use the old names stop matching.
  std::string Prefix;

  // Sets every member, the prefix included. An empty prefix therefore has to be stored after this
  // call to take effect.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.Statsd";
  static std::vector<reflect::Field> Fields() {
    using Self = Statsd;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Address,
            R"(description:"StatsD address." json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(
            PushInterval,
            R"(description:"Push interval." json:"pushInterval,omitempty" toml:"pushInterval,omitempty" yaml:"pushInterval,omitempty")"),
        VELCTL_FIELD(
            AddEntryPointsLabels,
            R"(description:"Metrics per entry point." json:"addEntryPointsLabels,omitempty" toml:"addEntryPointsLabels,omitempty" yaml:"addEntryPointsLabels,omitempty")"),
        VELCTL_FIELD(
            AddServicesLabels,
            R"(description:"Metrics per service." json:"addServicesLabels,omitempty" toml:"addServicesLabels,omitempty" yaml:"addServicesLabels,omitempty")"),
        VELCTL_FIELD(
            Prefix,
            R"(description:"Prefix of every metric name." json:"prefix,omitempty" toml:"prefix,omitempty" yaml:"prefix,omitempty")"));
  }
};

// Supports two transports, and Protocol decides which of the other settings count. The database,
// retention policy and credentials apply to http only.
struct InfluxDB {
  std::string Address;
  // Kept as free text and not checked here, although only udp and http are meant. The preset is
  // udp.
  std::string Protocol;
  base::ConfigDuration PushInterval;
  // This and the next three members have no presets. With udp they have no effect, because there
  // the receiving server's own configuration picks the database.
  std::string Database;
  std::string RetentionPolicy;
  std::string Username;
  std::string Password;
  bool AddEntryPointsLabels;
  bool AddServicesLabels;

  // Leaves the http settings as they are, so switching to http means configuring the protocol, a
  // matching address and the database, while the push interval and label flags keep their presets.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.InfluxDB";
  static std::vector<reflect::Field> Fields() {
    using Self = InfluxDB;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Address,
            R"(description:"InfluxDB address." json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(
            Protocol,
            R"(description:"udp or http." json:"protocol,omitempty" toml:"protocol,omitempty" yaml:"protocol,omitempty")"),
        VELCTL_FIELD(
            PushInterval,
            R"(description:"Push interval." json:"pushInterval,omitempty" toml:"pushInterval,omitempty" yaml:"pushInterval,omitempty")"),
        VELCTL_FIELD(
            Database,
            R"(description:"Database, with http only." json:"database,omitempty" toml:"database,omitempty" yaml:"database,omitempty")"),
        VELCTL_FIELD(
            RetentionPolicy,
            R"(description:"Retention policy, with http only." json:"retentionPolicy,omitempty" toml:"retentionPolicy,omitempty" yaml:"retentionPolicy,omitempty")"),
        VELCTL_FIELD(
            Username,
            R"(description:"User name, with http only." json:"username,omitempty" toml:"username,omitempty" yaml:"username,omitempty")"),
        VELCTL_FIELD(
            Password,
            R"(description:"Password, with http only." json:"password,omitempty" toml:"password,omitempty" yaml:"password,omitempty")"),
        VELCTL_FIELD(
            AddEntryPointsLabels,
            R"(description:"Metrics per entry point." json:"addEntryPointsLabels,omitempty" toml:"addEntryPointsLabels,omitempty" yaml:"addEntryPointsLabels,omitempty")"),
        VELCTL_FIELD(
            AddServicesLabels,
            R"(description:"Metrics per service." json:"addServicesLabels,omitempty" toml:"addServicesLabels,omitempty" yaml:"addServicesLabels,omitempty")"));
  }
};

// Each exporter is switched on by the presence of its section, independently of the others, so
// several can run side by side. There is no SetDefaults at this level: creating Metrics creates no
// exporter.
struct Metrics {
  // Null means that the exporter is off. An object with nothing configured is on and runs with its
  // presets, provided SetDefaults was called when it was created.
  std::unique_ptr<staticconfig::types::Prometheus> Prometheus;
  std::unique_ptr<staticconfig::types::Datadog> Datadog;
  // Member and type differ in case here, unlike the other three, whose types are qualified because
  // the member hides the type's name.
  std::unique_ptr<staticconfig::types::Statsd> StatsD;
  std::unique_ptr<staticconfig::types::InfluxDB> InfluxDB;

  static constexpr std::string_view TypeName = "types.Metrics";
  static std::vector<reflect::Field> Fields() {
    using Self = Metrics;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Prometheus,
            R"(description:"Prometheus exporter." label:"allowEmpty" json:"prometheus,omitempty" toml:"prometheus,omitempty" yaml:"prometheus,omitempty")"),
        VELCTL_FIELD(
            Datadog,
            R"(description:"Datadog exporter." label:"allowEmpty" json:"datadog,omitempty" toml:"datadog,omitempty" yaml:"datadog,omitempty")"),
        VELCTL_FIELD(
            StatsD,
            R"(description:"StatsD exporter." label:"allowEmpty" json:"statsD,omitempty" toml:"statsD,omitempty" yaml:"statsD,omitempty")"),
        VELCTL_FIELD(
            InfluxDB,
            R"(description:"InfluxDB exporter." label:"allowEmpty" json:"influxDB,omitempty" toml:"influxDB,omitempty" yaml:"influxDB,omitempty")"));
  }
};

}  // namespace staticconfig::types
