// The resource kinds that `get`, `create` and `delete` act on.
#pragma once

#include <memory>

#include "cli/resource.h"

namespace commands::resource {

// Names the resource kinds of the command line and ties each one to its verbs. The cli interfaces
// a class derives from decide which of Get, Create and Delete it must implement, and each of these
// returns a command object that the caller owns. The singular, plural and short names are the
// words a user may type for the kind.
class ACMECertificate final : public cli::GettableResource {
 public:
  std::string Singular() const override { return "acme-cert"; }
  std::string Plural() const override { return "acme-certs"; }
  std::vector<std::string> ShortNames() const override { return {"ac"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
};

// Nodes are listed and removed here but not created, so the creatable interface is left out.
class Node final : public cli::GettableResource, public cli::DeletableResource {
 public:
  std::string Singular() const override { return "node"; }
  std::string Plural() const override { return "nodes"; }
  std::vector<std::string> ShortNames() const override { return {"n"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
  std::unique_ptr<cli::Command> Delete(const std::string& name, const cli::Loaders& loaders) const override;
};

// The one kind here that implements get, create and delete.
class TLSCert final : public cli::GettableResource, public cli::CreatableResource, public cli::DeletableResource {
 public:
  std::string Singular() const override { return "tls-cert"; }
  std::string Plural() const override { return "tls-certs"; }
  std::vector<std::string> ShortNames() const override { return {"tc"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
  std::unique_ptr<cli::Command> Create(const std::string& name, const cli::Loaders& loaders) const override;
  std::unique_ptr<cli::Command> Delete(const std::string& name, const cli::Loaders& loaders) const override;
};

class StaticConfig final : public cli::GettableResource {
 public:
  std::string Singular() const override { return "static-config"; }
  // Same word as the singular, since a cluster has one static configuration and not a list.
  std::string Plural() const override { return "static-config"; }
  std::vector<std::string> ShortNames() const override { return {"sc"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
};

}  // namespace commands::resource
