// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/gotext.h"
#include "reflect/type.h"
#include "staticconfig/configuration.h"
#include "walk.h"

namespace staticconfig {
namespace {

using reflect::Kind;

// Every record type reachable from the static configuration, each once.
void collectRecords(const reflect::Type& type, std::vector<const reflect::Type*>& out) {
  // Pointers, slices and maps are no records themselves, so the walk goes on to what they hold.
  // For a map that is the value type; its key type is not visited.
  if (type.kind == Kind::Ptr || type.kind == Kind::Slice || type.kind == Kind::Map) {
    collectRecords(*type.elem, out);
    return;
  }
  if (type.kind != Kind::Struct) return;
  // Records are told apart by the address of their type description, not by name, so two types
  // that share a name are both kept.
  for (const reflect::Type* seen : out) {
    if (seen == &type) return;
  }
  // The record is added before its fields are walked. A record that leads back to itself is then
  // found in the list and the recursion ends.
  out.push_back(&type);
  // The walk takes in the fields that files cannot name too, such as unexported ones and those
  // labelled "-", so their record types are checked as well.
  for (const reflect::Field& f : type.fields) collectRecords(*f.type, out);
}

std::vector<const reflect::Type*> allRecords() {
  std::vector<const reflect::Type*> records;
  // Starting at Config puts it first in the list, and every record stands ahead of those first
  // reached through it.
  collectRecords(reflect::TypeOf<Config>(), records);
  return records;
}

// The fields that files and the engine see at one level: embedded records are
// flattened into their parent.
void visibleFields(const reflect::Type& type, std::vector<const reflect::Field*>& out) {
  for (const reflect::Field& f : type.fields) {
    // Unexported members have no key, so the tag checks must not see them.
    if (!f.exported) continue;
    // Only a struct embedded by value is flattened. An embedded pointer would be listed as a field
    // of its own.
    if (f.embedded && f.type->kind == Kind::Struct) {
      visibleFields(*f.type, out);
    } else {
      // The pointer refers to the element inside the type description, not to a copy, so it stays
      // valid after the loop.
      out.push_back(&f);
    }
  }
}

bool isSection(const reflect::Type& t) {
  // A slice is no section, even one of records, and neither is a pointer to anything but a struct.
  return t.kind == Kind::Struct || t.kind == Kind::Map || (t.kind == Kind::Ptr && t.elem->kind == Kind::Struct);
}

// The keys that are always written, in the encodings where they are.
struct AlwaysWritten {
  // Both names are compared exactly with the reflected ones, so renaming a record or field means
  // changing its row here too. Without a matching row the key is expected to carry omitempty.
  std::string_view record;
  std::string_view field;
  // Each flag stands for one encoding: ConnPool is written when empty in JSON only, GracePeriod in
  // all three.
  bool json, toml, yaml;
};
constexpr AlwaysWritten kAlwaysWritten[] = {
    {"auth.LDAPConfig", "ConnPool", true, false, false},
    {"static.CleanupConfig", "GracePeriod", true, true, true},
    {"static.SwarmConfig", "NetworkDiscovery", true, true, true},
};

TEST(Schema, EveryFieldCarriesOneKeyForAllEncodings) {
  for (const reflect::Type* record : allRecords()) {
    std::vector<const reflect::Field*> fields;
    visibleFields(*record, fields);
    // The set is new for each record but covers its flattened fields, so a field of an embedded
    // record that clashes with one of its parent is found too.
    std::set<std::string> folded;
    for (const reflect::Field* f : fields) {
      SCOPED_TRACE(record->name + "." + std::string(f->name));
      // The decoder matches file keys to identifiers ignoring case; two fields
      // that fold alike would make the later one unreachable.
      EXPECT_TRUE(folded.insert(base::ToLower(f->name)).second) << "duplicate field name";
      // A field hidden from the labels must be hidden from all three encodings as well. It has no
      // key, so the checks below are skipped for it.
      if (reflect::Lookup(f->tag, "label") == "-") {
        for (const char* format : {"json", "toml", "yaml"}) EXPECT_EQ(reflect::Lookup(f->tag, format), "-");
        continue;
      }
      EXPECT_NE(reflect::Lookup(f->tag, "description"), "");
      // Left null, this means that no encoding writes the field when it is empty, which is the
      // usual case.
      const AlwaysWritten* always = nullptr;
      for (const AlwaysWritten& a : kAlwaysWritten) {
        if (a.record == record->name && a.field == f->name) always = &a;
      }
      for (const char* format : {"json", "toml", "yaml"}) {
        std::string value = reflect::Lookup(f->tag, format);
        // The key is what stands before the first comma: "address,omitempty" gives "address".
        // Without a comma find returns npos and substr keeps the whole value.
        std::string key = value.substr(0, value.find(','));
        // Key and field name may differ in letter case only. The key networkdiscovery passes for
        // NetworkDiscovery, but a key with one letter more or less than its field does not.
        EXPECT_TRUE(base::EqualFold(key, f->name)) << format << " key " << key;
        // One side is made a string_view because comparing two const char pointers would compare
        // addresses, not text.
        bool keep = always != nullptr && (format == std::string_view("json")   ? always->json
                                          : format == std::string_view("toml") ? always->toml
                                                                               : always->yaml);
        // The whole tag value is compared, so an option other than omitempty fails, and so does
        // omitempty on a key that must always be written.
        EXPECT_EQ(value, keep ? key : key + ",omitempty") << format;
      }
      std::string label = reflect::Lookup(f->tag, "label");
      // The "-" label was dealt with above, which leaves no label or allowEmpty as the two
      // permitted cases.
      EXPECT_TRUE(label.empty() || label == "allowEmpty") << label;
      // Only sections can be switched on empty; the two global flags carry the
      // label too, where it changes nothing.
      if (label == "allowEmpty" && record->name != "static.Global") {
        EXPECT_TRUE(isSection(*f->type)) << f->type->name;
      }
    }
  }
}

TEST(Schema, RecordsAreNamedAndHiddenMembersStayOut) {
  std::set<std::string> names;
  for (const reflect::Type* record : allRecords()) {
    // Record names carry a prefix and a dot, as in "docker.Provider" and "rest.Provider"; without
    // the prefix the various Provider records could not be told apart.
    EXPECT_NE(record->name.find('.'), std::string::npos) << record->name;
    names.insert(record->name);
  }
  // The list is a minimum, not the full set: further records may be reachable without failing the
  // test.
  for (const char* expected : {"static.Config",
                               "static.Configuration",
                               "static.EntryPoint",
                               "static.ForwardingTimeouts",
                               "static.Providers",
                               "docker.Provider",
                               "file.Provider",
                               "crd.Provider",
                               "ingress.Provider",
                               "marathon.Provider",
                               "rancher.Provider",
                               "rest.Provider",
                               "consulcatalog.Provider",
                               "types.ClientTLS",
                               "jaeger.Config",
                               "zipkin.Config",
                               "datadog.Config",
                               "instana.Config",
                               "haystack.Config",
                               "types.Prometheus",
                               "types.Datadog",
                               "types.Statsd",
                               "types.InfluxDB",
                               "ping.Handler",
                               "types.AccessLog",
                               "types.HostResolverConfig",
                               "static.CertificateResolver",
                               "acme.TLSChallenge",
                               "auth.Source",
                               "auth.LDAPConnPoolConfig",
                               "static.ClusterConfig",
                               "static.SwarmConfig"}) {
    EXPECT_TRUE(names.contains(expected)) << expected;
  }

  const reflect::Type& config = reflect::TypeOf<Config>();
  // The index relies on Configuration being the first field of Config. The empty tag checked next
  // fits an embedded record, which is flattened and has no key.
  ASSERT_TRUE(config.fields[0].embedded);
  EXPECT_EQ(config.fields[0].tag, "");
  EXPECT_EQ(config.fields[0].type->name, "static.Configuration");

  // FieldByName also returns unexported members, so the test can tell a hidden field from one that
  // does not exist.
  const reflect::Field* terminating = reflect::TypeOf<ping::Handler>().FieldByName("terminating");
  ASSERT_NE(terminating, nullptr);
  EXPECT_FALSE(terminating->exported);
  // DashboardAssets is hidden in another way than terminating: its label "-" keeps it out.
  const reflect::Field* assets = reflect::TypeOf<API>().FieldByName("DashboardAssets");
  ASSERT_NE(assets, nullptr);
  EXPECT_EQ(reflect::Lookup(assets->tag, "label"), "-");

  // The special mark sets this duration apart from an ordinary integer. GracePeriod has to stay
  // the first field of CleanupConfig for the index to hold.
  EXPECT_EQ(reflect::TypeOf<CleanupConfig>().fields[0].type->special, reflect::Special::timeDuration);
}

TEST(Schema, KeysFollowTheDocumentedSpelling) {
  struct Case {
    std::string_view path;
    bool exists;
  };
  // The two tracers spell the header key differently, bagage for Datadog and baggage for Haystack,
  // and each refuses the other's spelling. The last three rows are names that exist in the code
  // but not as keys: the embedded record, a field labelled "-" and an unexported member. The names
  // web, le and corp are map keys and can be chosen freely.
  const Case cases[] = {
      {"tracing.datadog.bagagePrefixHeaderName", true},
      {"tracing.datadog.baggagePrefixHeaderName", false},
      {"tracing.haystack.baggagePrefixHeaderName", true},
      {"tracing.haystack.bagagePrefixHeaderName", false},
      {"cluster.swarm.networkdiscovery", true},
      {"cluster.cleanup.gracePeriod", true},
      {"metrics.statsD.prefix", true},
      {"metrics.influxDB.retentionPolicy", true},
      {"providers.kubernetesIngress.ingressEndpoint.publishedService", true},
      {"providers.kubernetesCRD.ingressEndpoint", false},
      {"providers.marathon.basic.httpBasicAuthUser", true},
      {"providers.consulCatalog.endpoint.httpAuth.username", true},
      {"certificatesResolvers.le.acme.dnsChallenge.delayBeforeCheck", true},
      {"authSources.corp.ldap.connPool.ttl", true},
      {"configuration", false},
      {"api.dashboardAssets", false},
      {"ping.terminating", false},
  };
  for (const Case& c : cases) {
    Config config{};
    // Create::yes builds the sections on the way, so a path that does not open has no such key; it
    // cannot merely be unset. The cast turns the opened value into a plain bool for the
    // comparison.
    EXPECT_EQ(static_cast<bool>(testwalk::Open(reflect::ValueOf(config), c.path, testwalk::Create::yes)), c.exists)
        << c.path;
  }
}

TEST(Schema, NewSectionsTakeTheirDefaults) {
  struct Case {
    std::string_view path;
    std::string_view expected;
  };
  // The table holds views of these two strings, so both must be declared ahead of it and outlive
  // it.
  const std::string rule(kDefaultRule);
  const std::string caServer(acme::kDefaultCAServer);
  // Values are compared in their printed form: 90 seconds read "1m30s", a list stands in brackets,
  // and a section shows as "present" or "absent". An absent row such as providers.docker.tls
  // states that creating the parent must not create that section, whereas accessLog.filters has to
  // come along with accessLog.
  const Case cases[] = {
      // Sections that apply presets carry no defaults of their own.
      {"global.checkNewVersion", "false"},
      {"serversTransport.maxIdleConnsPerHost", "0"},
      {"providers.providersThrottleDuration", "0s"},
      {"cluster.cleanup.gracePeriod", "0s"},
      {"serversTransport.forwardingTimeouts.dialTimeout", "30s"},
      {"serversTransport.forwardingTimeouts.responseHeaderTimeout", "0s"},
      {"serversTransport.forwardingTimeouts.idleConnTimeout", "1m30s"},
      {"entryPoints.web.transport.lifeCycle.graceTimeOut", "10s"},
      {"entryPoints.web.transport.lifeCycle.requestAcceptGraceTimeout", "0s"},
      {"entryPoints.web.transport.respondingTimeouts.idleTimeout", "3m0s"},
      {"entryPoints.web.transport.respondingTimeouts.readTimeout", "0s"},
      {"entryPoints.web.forwardedHeaders", "present"},
      {"entryPoints.web.proxyProtocol", "absent"},
      {"api.dashboard", "true"},
      {"api.insecure", "false"},
      {"metrics.prometheus.buckets", "[0.1 0.3 1.2 5]"},
      {"metrics.prometheus.addEntryPointsLabels", "true"},
      {"metrics.prometheus.addServicesLabels", "true"},
      {"metrics.prometheus.entryPoint", "korvane"},
      {"metrics.datadog.address", "localhost:8125"},
      {"metrics.datadog.pushInterval", "10s"},
      {"metrics.statsD.prefix", "korvane"},
      {"metrics.statsD.addServicesLabels", "true"},
      {"metrics.influxDB.address", "localhost:8089"},
      {"metrics.influxDB.protocol", "udp"},
      {"metrics.influxDB.pushInterval", "10s"},
      {"ping.entryPoint", "korvane"},
      {"log.level", "ERROR"},
      {"log.format", "common"},
      {"accessLog.format", "common"},
      {"accessLog.filters", "present"},
      {"accessLog.fields.defaultMode", "keep"},
      {"accessLog.fields.headers.defaultMode", "drop"},
      {"tracing.serviceName", "korvane"},
      {"tracing.jaeger.samplingServerURL", "http://localhost:5778/sampling"},
      {"tracing.jaeger.samplingType", "const"},
      {"tracing.jaeger.samplingParam", "1"},
      {"tracing.jaeger.localAgentHostPort", "127.0.0.1:6831"},
      {"tracing.jaeger.propagation", "jaeger"},
      {"tracing.jaeger.traceContextHeaderName", "uber-trace-id"},
      {"tracing.jaeger.collector", "absent"},
      {"tracing.zipkin.httpEndpoint", "http://localhost:9411/api/v2/spans"},
      {"tracing.zipkin.id128Bit", "true"},
      {"tracing.zipkin.sameSpan", "false"},
      {"tracing.zipkin.sampleRate", "1"},
      {"tracing.datadog.localAgentHostPort", "localhost:8126"},
      {"tracing.instana.localAgentPort", "42699"},
      {"tracing.instana.logLevel", "info"},
      {"tracing.haystack.localAgentHost", "127.0.0.1"},
      {"tracing.haystack.localAgentPort", "35000"},
      {"hostResolver.resolvConfig", "/etc/resolv.conf"},
      {"hostResolver.resolvDepth", "5"},
      {"certificatesResolvers.le.acme.caServer", caServer},
      {"certificatesResolvers.le.acme.storage", "acme.json"},
      {"certificatesResolvers.le.acme.keyType", "RSA4096"},
      {"certificatesResolvers.le.acme.tlsChallenge", "absent"},
      {"providers.docker.watch", "true"},
      {"providers.docker.endpoint", "unix:///var/run/docker.sock"},
      {"providers.docker.defaultRule", rule},
      {"providers.docker.exposedByDefault", "true"},
      {"providers.docker.swarmMode", "false"},
      {"providers.docker.swarmModeRefreshSeconds", "15s"},
      {"providers.docker.tls", "absent"},
      {"providers.file.watch", "true"},
      {"providers.marathon.watch", "true"},
      {"providers.marathon.endpoint", "http://127.0.0.1:8080"},
      {"providers.marathon.defaultRule", rule},
      {"providers.marathon.exposedByDefault", "true"},
      {"providers.marathon.dialerTimeout", "5s"},
      {"providers.marathon.responseHeaderTimeout", "1m0s"},
      {"providers.marathon.tlsHandshakeTimeout", "5s"},
      {"providers.marathon.keepAlive", "10s"},
      {"providers.rancher.watch", "true"},
      {"providers.rancher.defaultRule", rule},
      {"providers.rancher.exposedByDefault", "true"},
      {"providers.rancher.enableServiceHealthFilter", "true"},
      {"providers.rancher.refreshSeconds", "15"},
      {"providers.rancher.prefix", "latest"},
      {"providers.rest.insecure", "false"},
      {"providers.kubernetesCRD.throttleDuration", "0s"},
      {"providers.kubernetesIngress.ingressEndpoint", "absent"},
      {"providers.consulCatalog.endpoint.address", "http://127.0.0.1:8500"},
      {"providers.consulCatalog.endpoint.endpointWaitTime", "0s"},
      {"providers.consulCatalog.prefix", "korvane"},
      {"providers.consulCatalog.refreshInterval", "15s"},
      {"providers.consulCatalog.exposedByDefault", "true"},
      {"providers.consulCatalog.defaultRule", rule},
      {"authSources.corp.ldap.connPool.size", "0"},
      {"authSources.corp.ldap.connPool.ttl", "0s"},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty record, so a section created for one path cannot supply the
    // value of another.
    Config config{};
    // Missing sections along the path are created with their defaults, but the last element is
    // only read. For tracing.jaeger.samplingType that means tracing and jaeger are made and
    // "const" is found; for entryPoints.web.proxyProtocol the entry point is made and the section
    // itself still reads "absent".
    reflect::Value v = testwalk::Open(reflect::ValueOf(config), c.path, testwalk::Create::yes);
    ASSERT_TRUE(v) << c.path;
    EXPECT_EQ(testwalk::Text(v), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace staticconfig
