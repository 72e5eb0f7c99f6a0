// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `apply`: pushes a static configuration file to the cluster.
#include <string>
#include <vector>

#include "api/client.h"
#include "base/duration.h"
#include "base/file_or_content.h"
#include "base/pathutil.h"
#include "commands/actions.h"
#include "config/file.h"
#include "render/json.h"
#include "staticconfig/configuration.h"

namespace commands {
namespace {

// The cluster's defaults; the operator's file is decoded on top of them, so
// any value it names wins and anything it leaves out is sent as preset.
void setClusterDefaults(staticconfig::Config& config) {
  auto& core = config.Configuration;
  core.Global = std::make_unique<staticconfig::Global>();
  core.Global->CheckNewVersion = true;
  core.Providers = std::make_unique<staticconfig::Providers>();
  core.Providers->ProvidersThrottleDuration = base::ConfigDuration{2 * base::kSecond};
  core.ServersTransport = std::make_unique<staticconfig::ServersTransport>();
  core.ServersTransport->MaxIdleConnsPerHost = 200;
  config.Cluster = std::make_unique<staticconfig::ClusterConfig>();
  config.Cluster->Cleanup = std::make_unique<staticconfig::CleanupConfig>();
  config.Cluster->Cleanup->GracePeriod = base::TimeDuration{base::kHour};
}

// Each entry that names an existing file becomes that file's content; the
// controllers cannot read the operator's files. Entries are looked up as
// written, relative to the current directory. The first unreadable entry
// fails the whole list.
base::Result<std::vector<base::FileOrContent>> loadContents(const std::vector<base::FileOrContent>& entries) {
  std::vector<base::FileOrContent> contents;
  contents.reserve(entries.size());
  for (const base::FileOrContent& entry : entries) {
    base::Result<std::string> content = entry.Read();
    if (!content) return base::Fail(base::Errorf("unable to read content: {}", content.error()));
    contents.emplace_back(std::move(*content));
  }
  return contents;
}

// Inlines the back-end certificate authorities; nothing else in the record
// refers to local files.
base::Error loadFilesContent(staticconfig::Config& config) {
  auto& transport = config.Configuration.ServersTransport;
  if (!transport) return {};
  auto contents = loadContents(transport->RootCAs);
  if (!contents) return base::Errorf("unable to load RootCAs: {}", contents.error());
  transport->RootCAs = std::move(*contents);
  return {};
}

base::Error sendConfiguration(api::Client& client, staticconfig::Config& config) {
  if (base::Error err = loadFilesContent(config)) {
    return base::Errorf("unable to load files content into configuration: {}", err);
  }
  base::Result<std::string> json = render::EncodeJSON(config);
  if (!json) return base::Errorf("unable to marshal the configuration: {}", json.error());
  // The client names the failed call itself ("unable to apply new configuration").
  return client.Apply(std::move(*json));
}

base::Error runApply(const applyConfig& options) {
  if (options.File.empty()) return base::Error::New("missing file");

  staticconfig::Config config{};
  setClusterDefaults(config);
  // Read and check the file before the cluster is contacted, so a mistake in
  // it costs no connection.
  if (base::Error err = config::file::Decode(base::pathutil::Expand(options.File), reflect::ValueOf(config))) {
    return base::Errorf("unable to parse configuration: {}", err);
  }

  base::Result<api::Client> client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  if (base::Error err = sendConfiguration(*client, config)) {
    return base::Errorf("unable to apply configuration: {}", err);
  }
  return {};
}

}  // namespace

base::Error RunApply(const applyConfig& options) { return runApply(options); }

}  // namespace commands
