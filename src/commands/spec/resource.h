// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The resource kinds that `get`, `create` and `delete` act on, and the
// option records of their commands.
#pragma once

#include <memory>

#include "base/file_or_content.h"
#include "cli/resource.h"
#include "commands/spec/options.h"

namespace commands::resource {

// Ties each kind of cluster object to the verbs it supports and to the options each verb takes. A
// kind derives from one interface per verb, and its Get, Create or Delete passes the matching
// record to NewCommand, which fills in defaults and stores the action. The kind's names also feed
// the manual page, which lists them and folds short names into their command's title. Records only
// hold values; the actions that use them are bound elsewhere.
struct getACMECertsConfig {
  clusterOptions Connection;
  bool NoTrunc;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getACMECertsConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getACMECertsConfig;
    // The Format tag needs the R"~( delimiter because its text contains )" before the end, which
    // would close a plain R"( literal early.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(NoTrunc, R"(description:"Do not truncate output")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml | text)")~"));
  }
};

struct getNodesConfig {
  clusterOptions Connection;
  // Starts false, since Node::Get sets only the cluster and the format and the record is
  // value-initialized. Built any other way, the record would need this set explicitly.
  bool Details;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getNodesConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getNodesConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Details, R"(description:"Print details about each node")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml | text)")~"));
  }
};

struct deleteNodeConfig {
  clusterOptions Connection;
  // Node::Delete gives it no default, so it stays empty unless the user names a node.
  std::string ID;

  static constexpr std::string_view TypeName = "resource.deleteNodeConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = deleteNodeConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the node to delete")"));
  }
};

// Has the same options as getACMECertsConfig but its own TypeName, so a change to the shared
// options has to be made in both.
struct getTLSCertsConfig {
  clusterOptions Connection;
  bool NoTrunc;
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getTLSCertsConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getTLSCertsConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(NoTrunc, R"(description:"Do not truncate output")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml | text)")~"));
  }
};

struct createTLSCertConfig {
  clusterOptions Connection;
  // Cert and Key have the type FileOrContent rather than string, while their tags ask the shell to
  // complete file names.
  base::FileOrContent Cert;
  base::FileOrContent Key;
  bool IsDefault;

  static constexpr std::string_view TypeName = "resource.createTLSCertConfig";
  // The connection comes first, as in the other records. The list is kept by hand, and
  // VELCTL_FIELD names the member itself, so a renamed member must be renamed here too.
  static std::vector<reflect::Field> Fields() {
    using Self = createTLSCertConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Cert, R"(description:"PEM-encoded certificate to be used" complete:"file")"),
        VELCTL_FIELD(Key, R"(description:"PEM-encoded certificate key to be used" complete:"file")"),
        VELCTL_FIELD(IsDefault, R"(description:"Determines if the certificate is used as the default")"));
  }
};

struct deleteTLSCertConfig {
  clusterOptions Connection;
  // Identifies the certificate to remove; the creation record above has no such option.
  std::string ID;

  static constexpr std::string_view TypeName = "resource.deleteTLSCertConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = deleteTLSCertConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the certificate to delete")"));
  }
};

struct getStaticConfigConfig {
  clusterOptions Connection;
  // Offers no "text", unlike the other Format options in this file, so the "text" default used for
  // listing nodes does not fit here.
  std::string Format;

  static constexpr std::string_view TypeName = "resource.getStaticConfigConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = getStaticConfigConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | toml)")~"));
  }
};

// Can only be listed: with GettableResource as its sole base, it has no command to create or
// delete.
class ACMECertificate final : public cli::GettableResource {
 public:
  std::string Singular() const override { return "acme-cert"; }
  std::string Plural() const override { return "acme-certs"; }
  // Short names should be unique among the kinds and differ from real subcommand names, because
  // the manual page treats a subcommand with such a name as an alias.
  std::vector<std::string> ShortNames() const override { return {"ac"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
};

// A single set of name functions serves both bases, so the kind is called the same under either
// verb.
class Node final : public cli::GettableResource, public cli::DeletableResource {
 public:
  std::string Singular() const override { return "node"; }
  std::string Plural() const override { return "nodes"; }
  std::vector<std::string> ShortNames() const override { return {"n"}; }
  // `name` becomes the command's name as it is, so the caller chooses whether the command appears
  // under the plural, the singular or a short name.
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
  std::unique_ptr<cli::Command> Delete(const std::string& name, const cli::Loaders& loaders) const override;
};

// The only kind here with all three verbs. Another verb for a kind takes a base class, an
// override, an option record and an Action value.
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
  // Same word as the singular, so the manual page shows "static-config" as the heading and again
  // in the text below, followed by "sc".
  std::string Plural() const override { return "static-config"; }
  std::vector<std::string> ShortNames() const override { return {"sc"}; }
  std::unique_ptr<cli::Command> Get(const std::string& name, const cli::Loaders& loaders) const override;
};

}  // namespace commands::resource
