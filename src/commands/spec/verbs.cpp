// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `get`, `create` and `delete`: one sub-command per resource name.
#include "cli/help.h"
#include "commands/spec/commands.h"
#include "commands/spec/resource.h"

namespace commands {
namespace {

// Turns a single registry of resources into the three verb commands. Each verb takes the part of
// the registry that supports it and builds one sub-command per name: the plural for `get`, the
// singular for `create` and `delete`, and every short name on top. The verbs differ in their
// filter, name choice and build callback, and newVerbCmd does the rest.
enum class NameChoice { plural, singular };

template <class Refinement, class Build>
std::unique_ptr<cli::Command> newVerbCmd(std::string name, std::string description, const cli::Resources& filtered,
                                         NameChoice choice, const cli::Loaders& loaders, Build build) {
  auto verb = std::make_unique<cli::Command>();
  verb->Name = std::move(name);
  verb->Description = std::move(description);
  verb->Loaders = loaders;
  verb->CustomHelpFunc = cli::help::PrintHelp({}, filtered, cli::help::Layout::verb);
  for (const auto& r : filtered.Items()) {
    // A failed dynamic_cast to a reference throws std::bad_cast, so `filtered` has to be the
    // selection that matches Refinement, such as Gettable() for GettableResource.
    const auto& refined = dynamic_cast<const Refinement&>(*r);
    (void)verb->AddCommand(build(refined, choice == NameChoice::plural ? r->Plural() : r->Singular()));
    // A short name is a full command of its own, not an alias: a resource with two short names
    // adds three sub-commands to the verb.
    for (const auto& shortName : r->ShortNames()) (void)verb->AddCommand(build(refined, shortName));
  }
  return verb;
}

}  // namespace

const cli::Resources& AllResources() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const cli::Resources registry({
      std::make_shared<resource::ACMECertificate>(),
      std::make_shared<resource::Node>(),
      std::make_shared<resource::TLSCert>(),
      std::make_shared<resource::StaticConfig>(),
  });
  return registry;
}

std::unique_ptr<cli::Command> NewGetCmd(const cli::Loaders& loaders) {
  // Capturing `loaders` by reference is enough, because newVerbCmd calls the callback before it
  // returns and does not store it.
  return newVerbCmd<cli::GettableResource>(
      "get", "Get resources", AllResources().Gettable(), NameChoice::plural, loaders,
      [&loaders](const cli::GettableResource& r, const std::string& n) { return r.Get(n, loaders); });
}

std::unique_ptr<cli::Command> NewCreateCmd(const cli::Loaders& loaders) {
  return newVerbCmd<cli::CreatableResource>(
      "create", "Create resources", AllResources().Creatable(), NameChoice::singular, loaders,
      [&loaders](const cli::CreatableResource& r, const std::string& n) { return r.Create(n, loaders); });
}

std::unique_ptr<cli::Command> NewDeleteCmd(const cli::Loaders& loaders) {
  return newVerbCmd<cli::DeletableResource>(
      "delete", "Delete resources", AllResources().Deletable(), NameChoice::singular, loaders,
      [&loaders](const cli::DeletableResource& r, const std::string& n) { return r.Delete(n, loaders); });
}

}  // namespace commands
