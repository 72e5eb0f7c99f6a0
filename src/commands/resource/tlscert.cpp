// The TLS certificate resource: list, upload and remove certificates.
#include "base/file_or_content.h"
#include "commands/options.h"
#include "commands/resource/resource.h"

namespace commands::resource {
namespace {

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
  base::FileOrContent Cert;
  base::FileOrContent Key;
  bool IsDefault;

  static constexpr std::string_view TypeName = "resource.createTLSCertConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = createTLSCertConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Cert, R"(description:"PEM-encoded certificate to be used")"),
        VELCTL_FIELD(Key, R"(description:"PEM-encoded certificate key to be used")"),
        VELCTL_FIELD(IsDefault, R"(description:"Determines if the certificate is used as the default")"));
  }
};

struct deleteTLSCertConfig {
  clusterOptions Connection;
  std::string ID;

  static constexpr std::string_view TypeName = "resource.deleteTLSCertConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = deleteTLSCertConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the certificate to delete")"));
  }
};

}  // namespace

std::unique_ptr<cli::Command> TLSCert::Get(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<getTLSCertsConfig>(
      name, "Get TLS certificates from the cluster", loaders,
      [](getTLSCertsConfig& c) {
        c.Connection.Cluster = kDefaultCluster;
        c.Format = "text";
      },
      [](getTLSCertsConfig&) { return notImplemented("get tls-certs"); });
}

std::unique_ptr<cli::Command> TLSCert::Create(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<createTLSCertConfig>(
      name, "Create a TLS certificate on the cluster", loaders,
      [](createTLSCertConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](createTLSCertConfig&) { return notImplemented("create tls-cert"); });
}

std::unique_ptr<cli::Command> TLSCert::Delete(const std::string& name, const cli::Loaders& loaders) const {
  return NewCommand<deleteTLSCertConfig>(
      name, "Delete a TLS certificate on the cluster", loaders,
      [](deleteTLSCertConfig& c) { c.Connection.Cluster = kDefaultCluster; },
      [](deleteTLSCertConfig&) { return notImplemented("delete tls-cert"); });
}

}  // namespace commands::resource
