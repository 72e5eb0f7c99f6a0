// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The schema read through the file decoder: what files of the static
// configuration yield.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/file.h"
#include "render/json.h"
#include "staticconfig/configuration.h"
#include "walk.h"

namespace staticconfig {
namespace {

using config::file::Format;

// The name is appended after a slash to the fixtures directory under VELCTL_SOURCE_DIR, a macro
// the build has to define as string text.
std::string fixture(const char* name) {
  return std::string(VELCTL_SOURCE_DIR) + "/tests/staticconfig/fixtures/" + name;
}

// Each line pairs a dotted path with its value, as in "cluster.swarm.networkdiscovery=true", so
// two configurations can be compared as plain lists of text.
std::vector<std::string> dump(Config& config) {
  std::vector<std::string> lines;
  testwalk::Dump(reflect::ValueOf(config), "", lines);
  return lines;
}

TEST(Decode, FullFixtureReadsAlikeFromTomlAndYaml) {
  Config fromToml{};
  Config fromYaml{};
  // Decode returns an error that tests true on failure, so ASSERT_FALSE demands success and stops
  // the test before a half-filled record is compared.
  ASSERT_FALSE(config::file::Decode(fixture("full.toml"), reflect::ValueOf(fromToml)));
  ASSERT_FALSE(config::file::Decode(fixture("full.yaml"), reflect::ValueOf(fromYaml)));
  std::vector<std::string> tomlLines = dump(fromToml);
  // ElementsAreArray compares count and order as well as content, so a key that only one of the
  // two formats delivers shows up as a difference.
  EXPECT_THAT(tomlLines, testing::ElementsAreArray(dump(fromYaml)));
  // Equality alone would still hold if both formats lost the same key. These three lines must
  // therefore be there by name, two of them with spellings that are easy to "correct" by mistake.
  EXPECT_THAT(tomlLines, testing::IsSupersetOf({"authSources.corp.ldap.connPool.ttl=1h0m0s",
                                                "tracing.datadog.bagagePrefixHeaderName=x-baggage-",
                                                "cluster.swarm.networkdiscovery=true"}));

  // The fixture sets every key: nothing may stay absent, empty or zero, which
  // would mean a key that the decoder dropped or a section the fixture missed.
  for (const std::string& line : tomlLines) {
    // The cut is at the first equals sign, so a value that contains one itself stays whole:
    // "a=b=c" yields "b=c".
    std::string value = line.substr(line.find('=') + 1);
    // A field added to the schema must also be set in both fixtures, to something other than its
    // zero value. A boolean has to be true there, since "false" is refused like a missing key.
    EXPECT_THAT(value, testing::Not(testing::AnyOf("absent", "{}", "", "[]", "0", "0s", "false"))) << line;
  }

  // The dump checks text only, so these lines read the typed fields. Durations are held in
  // nanoseconds, and the fixture's grace period must come out as exactly 90 minutes.
  EXPECT_EQ(fromToml.Cluster->Cleanup->GracePeriod.ns, 90 * base::kMinute);
  EXPECT_EQ(fromToml.Configuration.Providers->Docker->SwarmModeRefreshSeconds.ns, 30 * base::kSecond);
  EXPECT_EQ(fromToml.Configuration.Providers->ProvidersThrottleDuration.ns, 500 * base::kMillisecond);
  EXPECT_NE(fromToml.Configuration.CertificatesResolvers.at("le").ACME->TLSChallenge, nullptr);
  EXPECT_EQ(fromToml.Configuration.AccessLog->LogFields->Headers->Names.at("User-Agent"), "keep");
  // The certificate is compared as content with its inner line breaks kept and no line break after
  // the END line.
  EXPECT_EQ(fromToml.Configuration.ServersTransport->RootCAs.front().String(),
            "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIRAKa3\n-----END CERTIFICATE-----");
}

// The full fixture suits this test because omitempty drops nothing from it: a line missing after
// the round trip means that the JSON writer or reader lost a key.
TEST(Decode, FullFixtureSurvivesTheJsonRoundTrip) {
  Config fromToml{};
  ASSERT_FALSE(config::file::Decode(fixture("full.toml"), reflect::ValueOf(fromToml)));
  base::Result<std::string> json = render::EncodeJSON(fromToml);
  ASSERT_TRUE(json.has_value());
  Config fromJson{};
  ASSERT_FALSE(render::DecodeJSON(*json, fromJson));
  EXPECT_THAT(dump(fromJson), testing::ElementsAreArray(dump(fromToml)));
}

TEST(Decode, SectionsNamedInAFileGetTheirDefaults) {
  struct Case {
    std::string_view name;
    std::string_view toml;
    std::vector<std::pair<std::string_view, std::string_view>> expected;
  };
  // The expected texts are string views, so this string must be declared before the table and live
  // as long as it does. A temporary in the table would leave the views dangling.
  const std::string rule(kDefaultRule);
  // A bare 5 means five seconds for providersThrottleDuration but five nanoseconds for
  // gracePeriod, because the two fields have different duration types; texts such as "5m" mean the
  // same in both. Rancher's refreshSeconds is a plain number and prints as "30", while Docker's
  // swarmModeRefreshSeconds prints as "30s". Naming only tracing.zipkin also gives the enclosing
  // tracing section its defaults, hence the serviceName row.
  const Case cases[] = {
      {"entry point with an address only",
       "[entryPoints.web]\naddress = \":80\"\n",
       {{"entryPoints.web.address", ":80"},
        {"entryPoints.web.transport.lifeCycle.graceTimeOut", "10s"},
        {"entryPoints.web.transport.respondingTimeouts.idleTimeout", "3m0s"},
        {"entryPoints.web.forwardedHeaders", "present"},
        {"entryPoints.web.proxyProtocol", "absent"}}},
      {"bare number and text durations",
       "[providers]\nprovidersThrottleDuration = 5\n[cluster.cleanup]\ngracePeriod = 5\n",
       {{"providers.providersThrottleDuration", "5s"}, {"cluster.cleanup.gracePeriod", "5ns"}}},
      {"duration texts",
       "[providers]\nprovidersThrottleDuration = \"500ms\"\n[cluster.cleanup]\ngracePeriod = \"5m\"\n",
       {{"providers.providersThrottleDuration", "500ms"}, {"cluster.cleanup.gracePeriod", "5m0s"}}},
      {"empty api", "[api]\n", {{"api.dashboard", "true"}, {"api.debug", "false"}}},
      {"empty prometheus",
       "[metrics.prometheus]\n",
       {{"metrics.prometheus.buckets", "[0.1 0.3 1.2 5]"},
        {"metrics.prometheus.addEntryPointsLabels", "true"},
        {"metrics.prometheus.addServicesLabels", "true"},
        {"metrics.prometheus.entryPoint", "korvane"}}},
      {"empty docker provider",
       "[providers.docker]\n",
       {{"providers.docker.watch", "true"},
        {"providers.docker.exposedByDefault", "true"},
        {"providers.docker.endpoint", "unix:///var/run/docker.sock"},
        {"providers.docker.swarmMode", "false"},
        {"providers.docker.swarmModeRefreshSeconds", "15s"},
        {"providers.docker.defaultRule", rule}}},
      {"swarm refresh and rancher refresh",
       "[providers.docker]\nswarmModeRefreshSeconds = 30\n[providers.rancher]\nrefreshSeconds = 30\n",
       {{"providers.docker.swarmModeRefreshSeconds", "30s"}, {"providers.rancher.refreshSeconds", "30"}}},
      {"consul catalog with a prefix only",
       "[providers.consulCatalog]\nprefix = \"edge\"\n",
       {{"providers.consulCatalog.prefix", "edge"},
        {"providers.consulCatalog.endpoint.address", "http://127.0.0.1:8500"}}},
      {"empty zipkin",
       "[tracing.zipkin]\n",
       {{"tracing.zipkin.id128Bit", "true"},
        {"tracing.zipkin.sameSpan", "false"},
        {"tracing.zipkin.sampleRate", "1"},
        {"tracing.serviceName", "korvane"}}},
      {"empty kubernetes CRD provider",
       "[providers.kubernetesCRD]\n",
       {{"providers.kubernetesCRD.endpoint", ""}, {"providers.kubernetesCRD.throttleDuration", "0s"}}},
      {"keys in any letter case", "[ENTRYPOINTS.web]\nADDRESS = \":81\"\n", {{"entryPoints.web.address", ":81"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config{};
    ASSERT_FALSE(config::file::DecodeContent(c.toml, Format::toml, "static.toml", reflect::ValueOf(config)));
    for (const auto& [path, expected] : c.expected) {
      // Create::no keeps the lookup from building missing sections. With Create::yes a section
      // that the decoder failed to make would be created here with its defaults and the check
      // would pass.
      reflect::Value v = testwalk::Open(reflect::ValueOf(config), path, testwalk::Create::no);
      // A section that is known but unset still opens and reads as "absent"; the assertion fails
      // only for a path that cannot be resolved.
      ASSERT_TRUE(v) << path;
      EXPECT_EQ(testwalk::Text(v), expected) << path;
    }
  }
}

TEST(Decode, RefusesWhatTheSchemaDoesNotAllow) {
  struct Case {
    std::string_view toml;
    std::string_view message;
  };
  // Two refusals are covered: an element that cannot stand alone and a key that matches no field.
  // The terminating member does exist in ping::Handler, but it is not exported, so a file that
  // names it gets the same answer as for an unknown key.
  const Case cases[] = {
      {"[providers.consulCatalog]\n", "consulCatalog cannot be a standalone element (type *consulcatalog.Provider)"},
      {"[metrics]\n", "metrics cannot be a standalone element (type *types.Metrics)"},
      {"[tracing.datadog]\nbaggagePrefixHeaderName = \"x\"\n", "field not found, node: baggagePrefixHeaderName"},
      {"[api]\ndashboardAssets = 1\n", "dashboardAssets cannot be a standalone element (type *static.DashboardAssets)"},
      {"[ping]\nterminating = true\n", "field not found, node: terminating"},
  };
  for (const Case& c : cases) {
    Config config{};
    base::Error err = config::file::DecodeContent(c.toml, Format::toml, "static.toml", reflect::ValueOf(config));
    ASSERT_TRUE(err) << c.toml;
    // Only a part of the message is matched, so the decoder may put other text around it.
    EXPECT_THAT(err.Message(), testing::HasSubstr(c.message)) << c.toml;
  }
}

}  // namespace
}  // namespace staticconfig
