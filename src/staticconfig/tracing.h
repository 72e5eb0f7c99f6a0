// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The tracing section of the static configuration and its back-ends (Jaeger,
// Zipkin, Datadog, Instana, Haystack).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reflect/type.h"

namespace staticconfig {
namespace jaeger {

// A Jaeger collector that receives the spans instead of the agent.
struct Collector {
  // A new Collector holds three empty strings; unlike the Config structs, it has no SetDefaults to
  // supply an address.
  std::string Endpoint;
  std::string User;
  std::string Password;

  static constexpr std::string_view TypeName = "jaeger.Collector";
  // Pairs each member with a tag string holding its description and its json, toml and yaml keys.
  // The table is kept by hand: a new member appears in it only once it gets a VELCTL_FIELD entry,
  // and renaming a member leaves the keys as the tag spells them.
  static std::vector<reflect::Field> Fields() {
    using Self = Collector;
    // The tags are raw string literals, so their inner quotes need no escaping, but the first )"
    // in the text ends the literal. A description closing with a parenthesis, such as "Collector
    // URL (optional)", would cut the tag short there.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Endpoint,
            R"(description:"Collector URL." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            User,
            R"(description:"Basic authentication user towards the collector." json:"user,omitempty" toml:"user,omitempty" yaml:"user,omitempty")"),
        VELCTL_FIELD(
            Password,
            R"(description:"Basic authentication password towards the collector." json:"password,omitempty" toml:"password,omitempty" yaml:"password,omitempty")"));
  }
};

// Jaeger settings. The unique_ptr member makes the struct movable but not copyable, so duplicating
// the settings means cloning the collector by hand.
struct Config {
  std::string SamplingServerURL;
  std::string SamplingType;
  // Read together with SamplingType: for Jaeger's const sampler, the default, 1 samples every
  // trace and 0 none. Under ratelimiting the same 1.0 would mean one trace per second, so the two
  // members should change together.
  double SamplingParam;
  // Host and port in one string, as for Datadog; Instana and Haystack keep them in two members.
  std::string LocalAgentHostPort;
  // SetDefaults does not assign this flag and it has no initializer, so it starts as false only if
  // the object is value-initialized, as Config{} or std::make_unique<Config>() does.
  bool Gen128Bit;
  std::string Propagation;
  // The default, uber-trace-id, is the header of the jaeger propagation format, which is also the
  // default; b3 has header names of its own.
  std::string TraceContextHeaderName;
  // Null until a collector is configured; SetDefaults does not create one. The type is written
  // with its full namespace because the member has the same name: inside the struct, plain
  // Collector means this pointer.
  std::unique_ptr<staticconfig::jaeger::Collector> Collector;

  // Assigns six of the eight members; Gen128Bit and Collector keep what they hold.
  void SetDefaults();
  // The prefix tells the back-ends apart: five namespaces declare a struct called Config, so the
  // bare name would not be unique.
  static constexpr std::string_view TypeName = "jaeger.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            SamplingServerURL,
            R"(description:"Sampling server." json:"samplingServerURL,omitempty" toml:"samplingServerURL,omitempty" yaml:"samplingServerURL,omitempty")"),
        VELCTL_FIELD(
            SamplingType,
            R"(description:"Sampling type." json:"samplingType,omitempty" toml:"samplingType,omitempty" yaml:"samplingType,omitempty")"),
        VELCTL_FIELD(
            SamplingParam,
            R"(description:"Sampling parameter." json:"samplingParam,omitempty" toml:"samplingParam,omitempty" yaml:"samplingParam,omitempty")"),
        VELCTL_FIELD(
            LocalAgentHostPort,
            R"(description:"Address of the Jaeger agent." json:"localAgentHostPort,omitempty" toml:"localAgentHostPort,omitempty" yaml:"localAgentHostPort,omitempty")"),
        VELCTL_FIELD(
            Gen128Bit,
            R"(description:"Generate 128-bit span identifiers." json:"gen128Bit,omitempty" toml:"gen128Bit,omitempty" yaml:"gen128Bit,omitempty")"),
        VELCTL_FIELD(
            Propagation,
            R"(description:"Propagation format: jaeger or b3." json:"propagation,omitempty" toml:"propagation,omitempty" yaml:"propagation,omitempty")"),
        VELCTL_FIELD(
            TraceContextHeaderName,
            R"(description:"Header that carries the trace identifier." json:"traceContextHeaderName,omitempty" toml:"traceContextHeaderName,omitempty" yaml:"traceContextHeaderName,omitempty")"),
        VELCTL_FIELD(
            Collector,
            R"(description:"Send spans to a collector instead." json:"collector,omitempty" toml:"collector,omitempty" yaml:"collector,omitempty")"));
  }
};

}  // namespace jaeger

namespace zipkin {

// Zipkin settings. There is no owning pointer here, so unlike the Jaeger settings they can be
// copied as a whole.
struct Config {
  std::string HTTPEndpoint;
  // Not touched by SetDefaults, so a false start relies on value-initialization, as with Gen128Bit
  // of Jaeger.
  bool SameSpan;
  // Starts as true, whereas Jaeger's Gen128Bit is given no default. A 128-bit identifier takes 32
  // hexadecimal digits instead of the 16 of a 64-bit one.
  bool ID128Bit;
  // A fraction, not a percentage: 0.25 stands for one request in four, and the default 1.0 for all
  // of them.
  double SampleRate;

  void SetDefaults();
  static constexpr std::string_view TypeName = "zipkin.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            HTTPEndpoint,
            R"(description:"Where traces are reported." json:"httpEndpoint,omitempty" toml:"httpEndpoint,omitempty" yaml:"httpEndpoint,omitempty")"),
        VELCTL_FIELD(
            SameSpan,
            R"(description:"Same-span RPC style traces." json:"sameSpan,omitempty" toml:"sameSpan,omitempty" yaml:"sameSpan,omitempty")"),
        VELCTL_FIELD(
            ID128Bit,
            R"(description:"128-bit root span identifiers." json:"id128Bit,omitempty" toml:"id128Bit,omitempty" yaml:"id128Bit,omitempty")"),
        VELCTL_FIELD(
            SampleRate,
            R"(description:"Share of requests traced, between 0.0 and 1.0." json:"sampleRate,omitempty" toml:"sampleRate,omitempty" yaml:"sampleRate,omitempty")"));
  }
};

}  // namespace zipkin

namespace datadog {

// Datadog tracing. The baggage prefix key is spelled "bagage" here (not in
// Haystack): configuration files in use already carry that spelling.
struct Config {
  // The one member that SetDefaults fills; the other strings start empty and the two flags keep
  // what they hold.
  std::string LocalAgentHostPort;
  // Key and value share one string, as in env:test, so this holds a single tag and not a list.
  std::string GlobalTag;
  // This flag and PrioritySampling have neither an initializer nor a default in SetDefaults;
  // value-initialize the struct to start both as false.
  bool Debug;
  bool PrioritySampling;
  // This and the three header names below get no value from SetDefaults, in contrast to Jaeger's
  // TraceContextHeaderName.
  std::string TraceIDHeaderName;
  std::string ParentIDHeaderName;
  std::string SamplingPriorityHeaderName;
  std::string BagagePrefixHeaderName;

  void SetDefaults();
  static constexpr std::string_view TypeName = "datadog.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            LocalAgentHostPort,
            R"(description:"Address of the Datadog agent." json:"localAgentHostPort,omitempty" toml:"localAgentHostPort,omitempty" yaml:"localAgentHostPort,omitempty")"),
        VELCTL_FIELD(
            GlobalTag,
            R"(description:"A key:value tag set on every span." json:"globalTag,omitempty" toml:"globalTag,omitempty" yaml:"globalTag,omitempty")"),
        VELCTL_FIELD(
            Debug,
            R"(description:"Datadog debugging." json:"debug,omitempty" toml:"debug,omitempty" yaml:"debug,omitempty")"),
        VELCTL_FIELD(
            PrioritySampling,
            R"(description:"Priority sampling; needed to sample all parts of a distributed trace." json:"prioritySampling,omitempty" toml:"prioritySampling,omitempty" yaml:"prioritySampling,omitempty")"),
        VELCTL_FIELD(
            TraceIDHeaderName,
            R"(description:"Header that carries the trace identifier." json:"traceIDHeaderName,omitempty" toml:"traceIDHeaderName,omitempty" yaml:"traceIDHeaderName,omitempty")"),
        VELCTL_FIELD(
            ParentIDHeaderName,
            R"(description:"Header that carries the parent identifier." json:"parentIDHeaderName,omitempty" toml:"parentIDHeaderName,omitempty" yaml:"parentIDHeaderName,omitempty")"),
        VELCTL_FIELD(
            SamplingPriorityHeaderName,
            R"(description:"Header that carries the sampling priority." json:"samplingPriorityHeaderName,omitempty" toml:"samplingPriorityHeaderName,omitempty" yaml:"samplingPriorityHeaderName,omitempty")"),
        VELCTL_FIELD(
            BagagePrefixHeaderName,
            R"(description:"Prefix of the headers that carry baggage items." json:"bagagePrefixHeaderName,omitempty" toml:"bagagePrefixHeaderName,omitempty" yaml:"bagagePrefixHeaderName,omitempty")"));
  }
};

}  // namespace datadog

namespace instana {

// Instana settings. SetDefaults gives a port and a log level but no host, so LocalAgentHost stays
// empty until it is set.
struct Config {
  std::string LocalAgentHost;
  // A long long holds far more than the 0 to 65535 of a network port, so code that narrows this
  // value has to mind the range.
  long long LocalAgentPort;
  // One of the words listed in the field's description, kept as text; the default is info.
  std::string LogLevel;

  void SetDefaults();
  static constexpr std::string_view TypeName = "instana.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            LocalAgentHost,
            R"(description:"Host of the Instana agent." json:"localAgentHost,omitempty" toml:"localAgentHost,omitempty" yaml:"localAgentHost,omitempty")"),
        VELCTL_FIELD(
            LocalAgentPort,
            R"(description:"Port of the Instana agent." json:"localAgentPort,omitempty" toml:"localAgentPort,omitempty" yaml:"localAgentPort,omitempty")"),
        VELCTL_FIELD(
            LogLevel,
            R"(description:"error, warn, info or debug." json:"logLevel,omitempty" toml:"logLevel,omitempty" yaml:"logLevel,omitempty")"));
  }
};

}  // namespace instana

namespace haystack {

struct Config {
  std::string LocalAgentHost;
  long long LocalAgentPort;
  std::string GlobalTag;
  std::string TraceIDHeaderName;
  std::string ParentIDHeaderName;
  // Names a header for the span's own identifier, beside those for the trace and the parent; the
  // Datadog settings have no counterpart.
  std::string SpanIDHeaderName;
  std::string BaggagePrefixHeaderName;

  void SetDefaults();
  static constexpr std::string_view TypeName = "haystack.Config";
  static std::vector<reflect::Field> Fields() {
    using Self = Config;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            LocalAgentHost,
            R"(description:"Host of the Haystack agent." json:"localAgentHost,omitempty" toml:"localAgentHost,omitempty" yaml:"localAgentHost,omitempty")"),
        VELCTL_FIELD(
            LocalAgentPort,
            R"(description:"Port of the Haystack agent." json:"localAgentPort,omitempty" toml:"localAgentPort,omitempty" yaml:"localAgentPort,omitempty")"),
        VELCTL_FIELD(
            GlobalTag,
            R"(description:"A key:value tag set on every span." json:"globalTag,omitempty" toml:"globalTag,omitempty" yaml:"globalTag,omitempty")"),
        VELCTL_FIELD(
            TraceIDHeaderName,
            R"(description:"Header that carries the trace identifier." json:"traceIDHeaderName,omitempty" toml:"traceIDHeaderName,omitempty" yaml:"traceIDHeaderName,omitempty")"),
        VELCTL_FIELD(
            ParentIDHeaderName,
            R"(description:"Header that carries the parent identifier." json:"parentIDHeaderName,omitempty" toml:"parentIDHeaderName,omitempty" yaml:"parentIDHeaderName,omitempty")"),
        VELCTL_FIELD(
            SpanIDHeaderName,
            R"(description:"Header that carries the span identifier." json:"spanIDHeaderName,omitempty" toml:"spanIDHeaderName,omitempty" yaml:"spanIDHeaderName,omitempty")"),
        VELCTL_FIELD(
            BaggagePrefixHeaderName,
            R"(description:"Prefix of the headers that carry baggage items." json:"baggagePrefixHeaderName,omitempty" toml:"baggagePrefixHeaderName,omitempty" yaml:"baggagePrefixHeaderName,omitempty")"));
  }
};

}  // namespace haystack

// Root of the section: a service name and a span name limit, plus one pointer for each back-end.
// The struct itself does not make the back-ends exclusive, so more than one pointer can be set.
// The pointers also make it move-only.
struct Tracing {
  std::string ServiceName;
  // Not assigned by SetDefaults; value-initialization gives 0, which the field's description
  // defines as no limit.
  long long SpanNameLimit;
  // Null means that the back-end is not configured; the same holds for the four pointers below.
  // Tracing::SetDefaults neither allocates these structs nor calls their own SetDefaults, so code
  // that creates one has to call it as a separate step, before applying the user's values.
  std::unique_ptr<staticconfig::jaeger::Config> Jaeger;
  std::unique_ptr<staticconfig::zipkin::Config> Zipkin;
  std::unique_ptr<staticconfig::datadog::Config> Datadog;
  std::unique_ptr<staticconfig::instana::Config> Instana;
  std::unique_ptr<staticconfig::haystack::Config> Haystack;

  void SetDefaults();
  // The prefix is static although the namespace is staticconfig: static is a reserved word in C++
  // and cannot name a namespace.
  static constexpr std::string_view TypeName = "static.Tracing";
  static std::vector<reflect::Field> Fields() {
    using Self = Tracing;
    // The five back-end entries carry label:"allowEmpty"; the two plain values do not, nor does
    // the collector entry of the Jaeger settings. A further back-end needs both a pointer member
    // above and an entry here, with the label chosen on purpose.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            ServiceName,
            R"(description:"Service name reported in traces." json:"serviceName,omitempty" toml:"serviceName,omitempty" yaml:"serviceName,omitempty")"),
        VELCTL_FIELD(
            SpanNameLimit,
            R"(description:"Maximum length of span names; 0 means no limit." json:"spanNameLimit,omitempty" toml:"spanNameLimit,omitempty" yaml:"spanNameLimit,omitempty")"),
        VELCTL_FIELD(
            Jaeger,
            R"(description:"Settings for Jaeger." label:"allowEmpty" json:"jaeger,omitempty" toml:"jaeger,omitempty" yaml:"jaeger,omitempty")"),
        VELCTL_FIELD(
            Zipkin,
            R"(description:"Settings for Zipkin." label:"allowEmpty" json:"zipkin,omitempty" toml:"zipkin,omitempty" yaml:"zipkin,omitempty")"),
        VELCTL_FIELD(
            Datadog,
            R"(description:"Settings for Datadog." label:"allowEmpty" json:"datadog,omitempty" toml:"datadog,omitempty" yaml:"datadog,omitempty")"),
        VELCTL_FIELD(
            Instana,
            R"(description:"Settings for Instana." label:"allowEmpty" json:"instana,omitempty" toml:"instana,omitempty" yaml:"instana,omitempty")"),
        VELCTL_FIELD(
            Haystack,
            R"(description:"Settings for Haystack." label:"allowEmpty" json:"haystack,omitempty" toml:"haystack,omitempty" yaml:"haystack,omitempty")"));
  }
};

}  // namespace staticconfig
