// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The static-configuration resource: show the cluster's static configuration.
#include "api/client.h"
#include "base/writer.h"
#include "commands/actions.h"
#include "render/json.h"
#include "render/render.h"
#include "staticconfig/configuration.h"

namespace commands::resource {
namespace {

base::Error runGetStaticConfig(const getStaticConfigConfig& options) {
  base::Result<api::Client> client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  auto response = client->GetStaticConfiguration();
  if (!response) return base::Errorf("unable to get static configuration: {}", response.error());

  // A fresh record without defaults: it shows what the cluster holds, nothing more.
  staticconfig::Config config{};
  if (base::Error err = render::DecodeJSON(response->config(), config)) {
    return base::Errorf("unable to deserialize static configuration: {}", err);
  }

  if (base::Error err = render::Struct(options.Format, base::Stdout(), config)) {
    return base::Errorf("unable to write static config: {}", err);
  }
  return {};
}

}  // namespace

base::Error RunGetStaticConfig(const getStaticConfigConfig& options) { return runGetStaticConfig(options); }

}  // namespace commands::resource
