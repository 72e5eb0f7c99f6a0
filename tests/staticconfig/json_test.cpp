// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The schema's JSON form: what apply sends and get static-config reads back.
#include <gtest/gtest.h>

#include "render/json.h"
#include "staticconfig/configuration.h"

namespace staticconfig {
namespace {

// EXPECT is used because ASSERT macros return without a value and do not compile in a function
// that returns a string. After a failed encoding the empty string makes the caller's comparison
// fail too.
std::string encode(const Config& config) {
  base::Result<std::string> json = render::EncodeJSON(config);
  EXPECT_TRUE(json.has_value());
  return json.value_or("");
}

TEST(JSON, KeysFollowDeclarationOrderAndOmitEmptyValues) {
  // The record apply builds for a file that only sets the log level.
  Config config{};
  config.Configuration.Global = std::make_unique<Global>();
  config.Configuration.Global->CheckNewVersion = true;
  config.Configuration.ServersTransport = std::make_unique<ServersTransport>();
  config.Configuration.ServersTransport->MaxIdleConnsPerHost = 200;
  config.Configuration.Providers = std::make_unique<Providers>();
  config.Configuration.Providers->ProvidersThrottleDuration = base::ConfigDuration{2 * base::kSecond};
  config.Configuration.Log = std::make_unique<types::Log>();
  // The defaults must be set before the level: the other way round, "DEBUG" would be overwritten
  // by the default level. The format "common" in the output comes from this call.
  config.Configuration.Log->SetDefaults();
  config.Configuration.Log->Level = "DEBUG";
  config.Cluster = std::make_unique<ClusterConfig>();
  config.Cluster->Cleanup = std::make_unique<CleanupConfig>();
  config.Cluster->Cleanup->GracePeriod = base::TimeDuration{base::kHour};
  // The text must match to the byte. Durations are written as nanoseconds, so 2 seconds become
  // 2000000000, and the embedded Configuration adds no key of its own: its sections stand beside
  // cluster.
  EXPECT_EQ(encode(config),
            R"({"global":{"checkNewVersion":true},"serversTransport":{"maxIdleConnsPerHost":200},)"
            R"("providers":{"providersThrottleDuration":2000000000},"log":{"level":"DEBUG","format":"common"},)"
            R"("cluster":{"cleanup":{"gracePeriod":3600000000000}}})");
}

TEST(JSON, KeysWrittenEvenWhenEmpty) {
  Config config{};
  config.AuthSources["corp"].LDAP = std::make_unique<auth::LDAPConfig>();
  config.Cluster = std::make_unique<ClusterConfig>();
  config.Cluster->Cleanup = std::make_unique<CleanupConfig>();
  config.Cluster->Swarm = std::make_unique<SwarmConfig>();
  config.Configuration.API = std::make_unique<API>();
  // The assets are set but must not appear in the output, and api stays "{}" because SetDefaults
  // was not called and its false values are omitted.
  config.Configuration.API->DashboardAssets = std::make_unique<DashboardAssets>();
  EXPECT_EQ(encode(config), R"({"api":{},"authSources":{"corp":{"ldap":{"connPool":{}}}},)"
                            R"("cluster":{"cleanup":{"gracePeriod":0},"swarm":{"networkdiscovery":false}}})");
}

// A JSON number is nanoseconds for both duration types, unlike in a file, where a bare
// providersThrottleDuration counts seconds. The unknown key is skipped without an error, whereas
// the file decoder refuses one.
TEST(JSON, DurationsReadFromNanosecondsOrText) {
  Config config{};
  ASSERT_FALSE(render::DecodeJSON(
      R"({"providers":{"providersThrottleDuration":"1m30s","docker":{"swarmModeRefreshSeconds":15000000000}},)"
      R"("cluster":{"cleanup":{"gracePeriod":5}},"unknown":{"x":1}})",
      config));
  EXPECT_EQ(config.Configuration.Providers->ProvidersThrottleDuration.ns, 90 * base::kSecond);
  EXPECT_EQ(config.Configuration.Providers->Docker->SwarmModeRefreshSeconds.ns, 15 * base::kSecond);
  // Decoding JSON applies no defaults.
  EXPECT_FALSE(config.Configuration.Providers->Docker->Watch);
  EXPECT_EQ(config.Cluster->Cleanup->GracePeriod.ns, 5);

  // A text that is no duration must fail the decoding, not leave a zero behind.
  Config bad{};
  EXPECT_TRUE(render::DecodeJSON(R"({"providers":{"providersThrottleDuration":"soon"}})", bad));
}

}  // namespace
}  // namespace staticconfig
