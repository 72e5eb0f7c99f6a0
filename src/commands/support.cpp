// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `support-dump` and the hidden `support` listings.
#include <functional>
#include <utility>

#include "api/client.h"
#include "base/gotext.h"
#include "base/terminal.h"
#include "commands/actions.h"
#include "commands/outputfile.h"
#include "commands/resource/rows.h"
#include "render/render.h"

namespace commands {
namespace {

using support::config;
using support::service;
using support::task;

// Runs the support commands against the cluster's API. Each one opens its own connection from the
// record's cluster and socket, makes one call and stops at the first error. Connection errors are
// passed on as they are, while later ones are wrapped with what was being attempted. The listings
// share runListing and differ in API method and row mapper; the dump saves an archive and reports
// its progress in steps.
config configRow(const ::SupportConfig& c) {
  return {c.id(), c.name(), c.created()};
}

service serviceRow(const ::Service& s) {
  return {s.id(), s.name(), s.instances()};
}

task taskRow(const ::Task& t) {
  // The values are matched by position, so keep them in the order the row type expects. Swapping
  // two of the same type would still compile and put them in the wrong columns.
  return {t.id(), t.service(), t.desired_state(), t.last_state(), t.node()};
}

// A listing: one API call, one row per returned element, rendered in the
// requested format as the elements are read. `what` names the listing in its
// messages.
template <class Message, class Row>
base::Error runListing(const listingConfig& options, std::string_view what,
                       base::Result<api::MessageList<Message>> (api::Client::*call)(), Row (*toRow)(const Message&)) {
  auto client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  auto response = ((*client).*call)();
  if (!response) return base::Errorf("unable to get {}: {}", what, response.error());
  // Converts each message when the renderer asks for it, so no second list is built. The lambda
  // refers to `response` and `toRow`, which limits its use to this call.
  auto rows = [&](const std::function<void(const Row&)>& visit) {
    response->ForEach([&](const Message& m) { visit(toRow(m)); });
  };
  // The size is passed separately, since a callback cannot tell in advance how many rows it will
  // deliver.
  if (base::Error err = render::Rows<Row>(options.Format, base::Stdout(), response->size(), rows)) {
    return base::Errorf("unable to write {}: {}", what, err);
  }
  return {};
}

base::Error runRemoveConfig(const removeConfigConfig& options) {
  auto client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  ::SupportRemoveConfigRequest request;
  request.set_id(options.ID);
  if (base::Error err = client->SupportRemoveConfig(request)) {
    return base::Errorf("unable to remove config {}: {}", base::Quote(options.ID), err);
  }
  return {};
}

base::Error runSupportDump(const supportDumpConfig& options) {
  auto client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  // Created after the connection is made, so a connection error returns without any step having
  // been started.
  base::term::StepPrinter steps;
  steps.Start("Collecting support information");
  auto dump = client->SupportDump();
  if (!dump) return steps.Fail(base::Errorf("unable to retrieve support data: {}", dump.error()));

  steps.Start("Saving archive file");
  // Settled after the data has arrived and right before the write. The closing message prints this
  // path, since it can differ from options.Output.
  std::string path = UniquePath(options.Output, ".tar.gz");
  if (base::Error err = WriteOutputFile(path, dump->Chunks())) {
    return steps.Fail(base::Errorf("unable to save the generated archive: {}", err));
  }
  // Held back by the printer and shown under the step's "ok".
  steps.Info(fmt::format("{} Successfully generated support file {}", base::term::Success(base::term::kCheckMark), path));
  steps.Ok();
  return {};
}

}  // namespace

base::Error RunSupportDump(const supportDumpConfig& options) { return runSupportDump(options); }

base::Error RunSupportConfigs(const listingConfig& options) {
  // Message and Row are deduced from the two pointers, so pairing an API method with the row
  // mapper of another message does not compile.
  return runListing(options, "configs", &api::Client::SupportConfigs, &configRow);
}

base::Error RunSupportServices(const listingConfig& options) {
  return runListing(options, "services", &api::Client::SupportServices, &serviceRow);
}

base::Error RunSupportTasks(const listingConfig& options) {
  return runListing(options, "tasks", &api::Client::SupportTasks, &taskRow);
}

base::Error RunSupportRemoveConfig(const removeConfigConfig& options) { return runRemoveConfig(options); }

}  // namespace commands
