// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The API and dashboard, ping, log and access log sections of the static
// configuration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace staticconfig {

// The dashboard's built-in files. The proxy serves them itself; this program
// never carries any, so the record is empty.
struct DashboardAssets {
  static constexpr std::string_view TypeName = "static.DashboardAssets";
  static std::vector<reflect::Field> Fields() {
    using Self = DashboardAssets;
    return reflect::FieldList<Self>();
  }
};

struct API {
  bool Insecure;
  bool Dashboard;
  bool Debug;
  // The namespace is spelled out because the member hides the type of the same name inside this
  // struct. SetDefaults does not allocate it.
  std::unique_ptr<staticconfig::DashboardAssets> DashboardAssets;

  // Turns Dashboard on and touches nothing else. Insecure and Debug have no initializers, so they
  // start false only when the object is value-initialized, as with std::make_unique<API>(). The
  // call belongs before file values are applied: made later, it would turn a dashboard set to
  // false back on.
  void SetDefaults();
  static constexpr std::string_view TypeName = "static.API";
  static std::vector<reflect::Field> Fields() {
    using Self = API;
    // DashboardAssets is listed like the other members but has a dash under each tag key, the
    // usual struct tag convention for a member that is left out of the encoded form.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Insecure,
            R"(description:"Serve the API directly on the entry point named korvane." json:"insecure,omitempty" toml:"insecure,omitempty" yaml:"insecure,omitempty")"),
        VELCTL_FIELD(
            Dashboard,
            R"(description:"Serve the dashboard." json:"dashboard,omitempty" toml:"dashboard,omitempty" yaml:"dashboard,omitempty")"),
        VELCTL_FIELD(
            Debug,
            R"(description:"Serve additional debugging and profiling endpoints." json:"debug,omitempty" toml:"debug,omitempty" yaml:"debug,omitempty")"),
        VELCTL_FIELD(DashboardAssets, R"(description:"-" label:"-" json:"-" toml:"-" yaml:"-")"));
  }
};

namespace ping {

// The ping endpoint. The terminating flag is the running proxy's own state
// and is never read or written as configuration.
struct Handler {
  std::string EntryPoint;
  bool ManualRouting;
  bool terminating;

  // Sets EntryPoint to "korvane", the same entry point that the API's insecure setting is
  // described as using, so the two names have to change together. ManualRouting keeps the value it
  // had.
  void SetDefaults();
  static constexpr std::string_view TypeName = "ping.Handler";
  static std::vector<reflect::Field> Fields() {
    using Self = Handler;
    // The terminating member has an empty tag and the unexported flag: the list still covers the
    // whole struct, but this entry gives no key under which a file could name it.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            EntryPoint,
            R"(description:"Entry point that serves the ping endpoint." json:"entryPoint,omitempty" toml:"entryPoint,omitempty" yaml:"entryPoint,omitempty")"),
        VELCTL_FIELD(
            ManualRouting,
            R"(description:"Do not route the ping endpoint automatically." json:"manualRouting,omitempty" toml:"manualRouting,omitempty" yaml:"manualRouting,omitempty")"),
        VELCTL_FIELD(terminating, "", reflect::FieldFlags::unexported));
  }
};

}  // namespace ping

namespace types {

// The proxy's own log.
struct Log {
  std::string Level;
  std::string FilePath;
  std::string Format;

  // Sets Format to "common" and Level to "ERROR". FilePath is not assigned, so in a new object it
  // stays empty, which selects standard output.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.Log";
  static std::vector<reflect::Field> Fields() {
    using Self = Log;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Level,
            R"(description:"Log level of the proxy's own log." json:"level,omitempty" toml:"level,omitempty" yaml:"level,omitempty")"),
        VELCTL_FIELD(
            FilePath,
            R"(description:"Log file; standard output when empty." json:"filePath,omitempty" toml:"filePath,omitempty" yaml:"filePath,omitempty")"),
        VELCTL_FIELD(
            Format,
            R"(description:"json or common." json:"format,omitempty" toml:"format,omitempty" yaml:"format,omitempty")"));
  }
};

// AccessLog::SetDefaults creates this object even when no filter was asked for. A non-null Filters
// therefore does not show that filtering is wanted; the members have to be looked at.
struct AccessLogFilters {
  std::vector<std::string> StatusCodes;
  bool RetryAttempts;
  base::ConfigDuration MinDuration;

  static constexpr std::string_view TypeName = "types.AccessLogFilters";
  static std::vector<reflect::Field> Fields() {
    using Self = AccessLogFilters;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            StatusCodes,
            R"(description:"Keep entries whose status code is in one of these ranges." json:"statusCodes,omitempty" toml:"statusCodes,omitempty" yaml:"statusCodes,omitempty")"),
        VELCTL_FIELD(
            RetryAttempts,
            R"(description:"Keep entries with at least one retry." json:"retryAttempts,omitempty" toml:"retryAttempts,omitempty" yaml:"retryAttempts,omitempty")"),
        VELCTL_FIELD(
            MinDuration,
            R"(description:"Keep entries of requests that took longer." json:"minDuration,omitempty" toml:"minDuration,omitempty" yaml:"minDuration,omitempty")"));
  }
};

// Names overrides DefaultMode for single headers. With DefaultMode "drop" and Names holding
// User-Agent as "keep", User-Agent is kept and other headers are dropped. The map compares keys by
// exact spelling, so "user-agent" and "User-Agent" would be two separate entries.
struct FieldHeaders {
  std::string DefaultMode;
  std::map<std::string, std::string> Names;

  void SetDefaults();
  static constexpr std::string_view TypeName = "types.FieldHeaders";
  static std::vector<reflect::Field> Fields() {
    using Self = FieldHeaders;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            DefaultMode,
            R"(description:"keep, drop or redact, for headers not named." json:"defaultMode,omitempty" toml:"defaultMode,omitempty" yaml:"defaultMode,omitempty")"),
        VELCTL_FIELD(
            Names,
            R"(description:"Mode per header." json:"names,omitempty" toml:"names,omitempty" yaml:"names,omitempty")"));
  }
};

// Two levels of modes: DefaultMode and Names here apply to the log's fields, while Headers carries
// its own pair for request and response headers. Their defaults differ on purpose of content:
// fields start as "keep", headers as "drop", so after SetDefaults a header needs an entry in
// Headers->Names or another header default to be logged.
struct AccessLogFields {
  std::string DefaultMode;
  std::map<std::string, std::string> Names;
  // Null until SetDefaults or other code allocates it, so an object that was only constructed has
  // no header modes to read.
  std::unique_ptr<staticconfig::types::FieldHeaders> Headers;

  void SetDefaults();
  static constexpr std::string_view TypeName = "types.AccessLogFields";
  static std::vector<reflect::Field> Fields() {
    using Self = AccessLogFields;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            DefaultMode,
            R"(description:"keep or drop, for fields not named." json:"defaultMode,omitempty" toml:"defaultMode,omitempty" yaml:"defaultMode,omitempty")"),
        VELCTL_FIELD(
            Names,
            R"(description:"Mode per field." json:"names,omitempty" toml:"names,omitempty" yaml:"names,omitempty")"),
        VELCTL_FIELD(
            Headers,
            R"(description:"Mode of request and response headers." json:"headers,omitempty" toml:"headers,omitempty" yaml:"headers,omitempty")"));
  }
};

// The access log. Its fields section is declared as "Fields" (the name files
// match) but held in LogFields, since Fields() is the record's type description.
struct AccessLog {
  std::string FilePath;
  std::string Format;
  std::unique_ptr<staticconfig::types::AccessLogFilters> Filters;
  std::unique_ptr<staticconfig::types::AccessLogFields> LogFields;
  int64_t BufferingSize;

  // Fills the section from the top down: it allocates Filters and LogFields, and the LogFields
  // defaults allocate Headers in turn, so afterwards all three pointers are non-null. FilePath and
  // BufferingSize are not assigned; BufferingSize is 0 only in a value-initialized object. A
  // second call discards the nested objects and whatever had been set in them.
  void SetDefaults();
  static constexpr std::string_view TypeName = "types.AccessLog";
  static std::vector<reflect::Field> Fields() {
    using Self = AccessLog;
    // LogFields goes through MakeField directly because its described name differs from its member
    // name: the member pointer selects the storage, and the separate argument supplies "Fields".
    // The VELCTL_FIELD entries pass just the member and its tag, with no place for a second name.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            FilePath,
            R"(description:"Access log file; standard output when empty." json:"filePath,omitempty" toml:"filePath,omitempty" yaml:"filePath,omitempty")"),
        VELCTL_FIELD(
            Format,
            R"(description:"json or common." json:"format,omitempty" toml:"format,omitempty" yaml:"format,omitempty")"),
        VELCTL_FIELD(
            Filters,
            R"(description:"Which requests to log." json:"filters,omitempty" toml:"filters,omitempty" yaml:"filters,omitempty")"),
        reflect::MakeField<&Self::LogFields>(
            "Fields",
            R"(description:"Which fields and headers to log." json:"fields,omitempty" toml:"fields,omitempty" yaml:"fields,omitempty")"),
        VELCTL_FIELD(
            BufferingSize,
            R"(description:"Number of access log lines processed in a buffered way." json:"bufferingSize,omitempty" toml:"bufferingSize,omitempty" yaml:"bufferingSize,omitempty")"));
  }
};

}  // namespace types
}  // namespace staticconfig
