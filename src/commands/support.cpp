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

std::vector<config> configRows(const ::SupportConfigsResponse& response) {
  std::vector<config> rows;
  for (const ::SupportConfig& c : response.configs()) rows.push_back({c.id(), c.name(), c.created()});
  return rows;
}

std::vector<service> serviceRows(const ::SupportServicesResponse& response) {
  std::vector<service> rows;
  for (const ::Service& s : response.services()) rows.push_back({s.id(), s.name(), s.instances()});
  return rows;
}

std::vector<task> taskRows(const ::SupportTasksResponse& response) {
  std::vector<task> rows;
  for (const ::Task& t : response.tasks()) {
    rows.push_back({t.id(), t.service(), t.desired_state(), t.last_state(), t.node()});
  }
  return rows;
}

// A listing: one API call, one row per returned element, rendered in the
// requested format. `what` names the listing in its messages.
template <class Response, class Row>
base::Error runListing(const listingConfig& options, std::string_view what,
                       base::Result<Response> (api::Client::*call)(),
                       std::vector<Row> (*toRows)(const Response&)) {
  auto client = api::Connect(options.Connection.Cluster, options.Connection.Socket);
  if (!client) return client.error();

  auto response = ((*client).*call)();
  if (!response) return base::Errorf("unable to get {}: {}", what, response.error());
  if (base::Error err = render::Slice(options.Format, base::Stdout(), toRows(*response))) {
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

  base::term::StepPrinter steps;
  steps.Start("Collecting support information");
  auto dump = client->SupportDump();
  if (!dump) return steps.Fail(base::Errorf("unable to retrieve support data: {}", dump.error()));

  steps.Start("Saving archive file");
  std::string path = UniquePath(options.Output, ".tar.gz");
  if (base::Error err = writeFile(path, dump->Chunks())) {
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
  return runListing(options, "configs", &api::Client::SupportConfigs, &configRows);
}

base::Error RunSupportServices(const listingConfig& options) {
  return runListing(options, "services", &api::Client::SupportServices, &serviceRows);
}

base::Error RunSupportTasks(const listingConfig& options) {
  return runListing(options, "tasks", &api::Client::SupportTasks, &taskRows);
}

base::Error RunSupportRemoveConfig(const removeConfigConfig& options) { return runRemoveConfig(options); }

}  // namespace commands
