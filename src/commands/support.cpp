// `support-dump` and the hidden `support` listings.
#include <functional>
#include <utility>

#include "api/client.h"
#include "base/gotext.h"
#include "base/terminal.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "commands/outputfile.h"
#include "commands/resource/rows.h"
#include "render/render.h"

namespace commands {
namespace {

struct supportDumpConfig {
  clusterOptions Connection;
  std::string Output;

  static constexpr std::string_view TypeName = "main.supportDumpConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = supportDumpConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Output, R"(description:"Path of the archive to create" complete:"file")"));
  }
};

// The options of the configs, services and tasks listings.
struct listingConfig {
  clusterOptions Connection;
  std::string Format;

  static constexpr std::string_view TypeName = "support.listingConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = listingConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | text)")~"));
  }
};

struct removeConfigConfig {
  clusterOptions Connection;
  std::string ID;

  static constexpr std::string_view TypeName = "support.removeConfigConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = removeConfigConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the config to remove")"));
  }
};

using support::config;
using support::service;
using support::task;

config configRow(const ::SupportConfig& c) {
  return {c.id(), c.name(), c.created()};
}

service serviceRow(const ::Service& s) {
  return {s.id(), s.name(), s.instances()};
}

task taskRow(const ::Task& t) {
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
  auto rows = [&](const std::function<void(const Row&)>& visit) {
    response->ForEach([&](const Message& m) { visit(toRow(m)); });
  };
  if (base::Error err = render::Rows<Row>(options.Format, base::Stdout(), response->size(), rows)) {
    return base::Errorf("unable to write {}: {}", what, err);
  }
  return {};
}

template <class Message, class Row>
std::unique_ptr<cli::Command> newListingCmd(std::string name, const cli::Loaders& loaders,
                                            base::Result<api::MessageList<Message>> (api::Client::*call)(),
                                            Row (*toRow)(const Message&)) {
  auto cmd = NewCommand<listingConfig>(
      name, "", loaders,
      [](listingConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      [name, call, toRow](listingConfig& c) { return runListing(c, name, call, toRow); });
  cmd->Hidden = true;
  return cmd;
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

std::unique_ptr<cli::Command> NewSupportDumpCmd(const cli::Loaders& loaders) {
  return NewCommand<supportDumpConfig>(
      "support-dump", "Gather data from the cluster to assist in support", loaders,
      [](supportDumpConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Output = "velmora-support-dump";
      },
      runSupportDump);
}

std::unique_ptr<cli::Command> NewSupportCmd(const cli::Loaders& loaders) {
  auto support = std::make_unique<cli::Command>();
  support->Name = "support";
  support->Loaders = loaders;
  support->Hidden = true;
  (void)support->AddCommand(newListingCmd("configs", loaders, &api::Client::SupportConfigs, &configRow));
  auto remove = NewCommand<removeConfigConfig>(
      "remove-config", "", loaders, [](removeConfigConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      runRemoveConfig);
  remove->Hidden = true;
  (void)support->AddCommand(std::move(remove));
  (void)support->AddCommand(newListingCmd("services", loaders, &api::Client::SupportServices, &serviceRow));
  (void)support->AddCommand(newListingCmd("tasks", loaders, &api::Client::SupportTasks, &taskRow));
  return support;
}

}  // namespace commands
