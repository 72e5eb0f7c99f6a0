// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup` and its sub-command `gen`; this file holds `setup` itself: the
// cluster's authority, the server and client certificates, the installation
// bundle and the cluster configuration file.
#include "commands/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "archive/archive.h"
#include "base/atomic_file.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/pathutil.h"
#include "base/writer.h"
#include "cluster/config.h"
#include "tls/pki.h"
#include "commands/buildinfo.h"
#include "commands/spec/options.h"

namespace commands {
namespace setup {
namespace {

// 100 years of 365 days.
constexpr std::chrono::hours kValidity{36500 * 24};

// Kube config lists are joined with the platform's path-list separator.
constexpr char kPathListSeparator = ':';

// Gives an empty error when stat succeeds, so a false result means that the path exists. Validate
// uses it to demand the kube config file, RunSetup to notice an earlier installation.
base::Error statError(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::PathError("stat", path, errno);
  return {};
}

// A writer over a file descriptor that it does not own.
class fdWriter final : public base::Writer {
 public:
  fdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Error Write(std::string_view text) override {
    // One write may take only part of the text. The loop drops the n bytes taken and goes on: if 4
    // of 10 bytes were written, the next call gets the last 6.
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::PathError("write", name_, errno);
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  // Borrowed from the AtomicFile in StoreBundle, which still has to commit the file after this
  // writer is gone, so it is not closed here.
  int fd_;
  std::string name_;
};

// The four entries of the bundle written to an open file.
base::Error writeBundle(int fd, const std::string& path, std::string_view caCert, std::string_view caKey,
                        std::string_view serverCert, std::string_view serverKey) {
  fdWriter out(fd, path);
  auto zip = archive::NewWriter(out, archive::kZip);
  if (!zip) return base::Errorf("unable to create bundle file: {}", zip.error());
  const std::pair<std::string_view, std::string_view> entries[] = {
      {"ca.crt", caCert}, {"ca.key", caKey}, {"srv.crt", serverCert}, {"srv.key", serverKey}};
  for (const auto& [name, content] : entries) {
    if (auto err = (*zip)->AddFile(name, content)) return err;
  }
  // A ZIP archive ends with its central directory, written on closing; without it readers could
  // not find the entries.
  if (auto err = (*zip)->Close()) return base::Errorf("unable to write bundle file: {}", err);
  return {};
}

std::string onPremiseDocsURL() { return std::string(buildinfo::kDocsURL) + "/installation/on-premise"; }

}  // namespace

// Cuts off one piece per turn, and the piece with no comma after it ends the loop. "a,,b" gives
// "a", "" and "b"; an empty text gives one empty piece. With most at 2, "a,b,c" gives "a" and "b"
// and the "c" is dropped.
std::vector<std::string> SplitList(std::string_view text, size_t most) {
  std::vector<std::string> pieces;
  while (pieces.size() < most) {
    size_t comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

// A path already set wins over KUBECONFIG, which wins over .kube/config in the home directory.
// Separators at the ends of the variable are trimmed, so ":/a/config:" becomes "/a/config", while
// one in the middle stays and makes Validate refuse the list. A variable of nothing but separators
// counts as unset.
void kubernetesConfig::Detect() {
  if (!KubeConfig.empty()) return;
  if (const char* env = std::getenv("KUBECONFIG")) {
    std::string_view value(env);
    while (!value.empty() && value.front() == kPathListSeparator) value.remove_prefix(1);
    while (!value.empty() && value.back() == kPathListSeparator) value.remove_suffix(1);
    if (!value.empty()) {
      KubeConfig = value;
      return;
    }
  }
  // Without an account entry the path stays empty and validation reports it.
  if (auto home = base::pathutil::HomeDir()) KubeConfig = base::pathutil::Join(base::pathutil::Join(*home, ".kube"), "config");
}

// The cluster configuration file stores ports in 16 bits: a larger value
// would silently become another port.
static base::Error checkPort(std::string_view what, long long port) {
  // Compared as a long long, before RunSetup narrows the port: cast to 16 bits, 73616 would turn
  // into 8080.
  if (port < 1 || port > 65535) return base::Errorf("invalid {} port {}: must be between 1 and 65535", what, port);
  return {};
}

base::Error kubernetesConfig::Validate() const {
  // Checked before the stat call, which would take "/a:/b" for a single path and report a missing
  // file instead of the real cause.
  if (KubeConfig.find(kPathListSeparator) != std::string::npos) {
    return base::Errorf("specifying multiple kube config files is not supported, {}: {}", "KUBECONFIG",
                        base::Quote(KubeConfig));
  }
  if (auto err = statError(KubeConfig)) return base::Errorf("unable to detect kube config file: {}", err);
  if (Namespace.empty()) return base::Error::New("missing a kubernetes namespace");
  if (ForwardedPort == 0) return base::Error::New("missing kubernetes forwarded port");
  return checkPort("kubernetes forwarded", ForwardedPort);
}

base::Error swarmConfig::Validate() const {
  if (Hosts.empty()) return base::Error::New("missing swarm API hosts");
  return checkPort("swarm", Port);
}

// Has to run before Validate, which requires a kube config path that exists. Swarm options are
// used as given.
void setupConfig::Detect() {
  if (Kubernetes) Kubernetes->Detect();
}

// A platform section that is set means the platform was chosen. The clash is tested first, so it
// is reported ahead of any complaint about one section.
base::Error setupConfig::Validate() const {
  if (Kubernetes && Swarm) return base::Error::New("swarm and kubernetes cannot be selected at the same time");
  if (Kubernetes) {
    if (auto err = Kubernetes->Validate()) return err;
  }
  if (Swarm) {
    if (auto err = Swarm->Validate()) return err;
  }
  return {};
}

base::Error StoreBundle(const std::string& path, std::string_view caCert, std::string_view caKey,
                        std::string_view serverCert, std::string_view serverKey) {
  // The bundle replaces whatever stood at the path, but never a directory.
  struct stat st;
  if (path.empty()) return base::Errorf("unable to create bundle file: {}", base::PathError("open", path, ENOENT));
  // stat follows symbolic links, so a link to a directory is refused too. A failed stat is not an
  // error, as the bundle need not exist yet.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return base::Errorf("unable to create bundle file: {}", base::PathError("open", path, EISDIR));
  }
  // Written under a temporary name beside the target, so that a failure never
  // leaves a truncated bundle where a good one stood.
  auto failed = [&](const base::AtomicFile::Failure& f) {
    using Step = base::AtomicFile::Step;
    base::Error cause = base::PathError(base::AtomicFile::Op(f.step), path, f.err);
    if (f.step == Step::close) return cause;
    if (f.step == Step::create || f.step == Step::chmod) return base::Errorf("unable to create bundle file: {}", cause);
    return base::Errorf("unable to write bundle file: {}", cause);
  };
  // Owner-only, because the bundle carries the private keys of the authority and the server.
  auto file = base::AtomicFile::Create(path, 0600);
  if (!file) return failed(file.error());
  // Returning here skips Commit, so the bundle is not moved into place.
  if (auto err = writeBundle(file->Fd(), path, caCert, caKey, serverCert, serverKey)) return err;
  if (auto committed = file->Commit(); !committed) return failed(committed.error());
  return {};
}

// Nothing is written until the options are valid and all keys and certificates exist. The bundle
// is stored before the cluster configuration file, so a failed bundle leaves no new record that
// would make a retry need --force.
base::Error RunSetup(setupConfig& config) {
  config.Detect();
  if (auto err = config.Validate()) {
    return base::Errorf("unable to validate setup configuration: {}", err);
  }

  auto configPath = cluster::ConfigPath(config.Cluster);
  if (!configPath) return configPath.error();
  if (!statError(*configPath) && !config.Force) {
    return base::Error::New(
        "an installation with the same name already exists, disconnect the cluster or use --force");
  }

  if (config.OnPremise) {
    return base::Stdout().Write(
        fmt::format("Setup does not support on premise installations. Please follow manual install "
                    "instructions at {}.\n",
                    onPremiseDocsURL()));
  }

  auto caKey = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  if (!caKey) return caKey.error();
  auto caCert = tls::GenerateCA(caKey->signer, kValidity);
  if (!caCert) return caCert.error();
  // Both certificates are issued under the new authority and named after the cluster: for "prod",
  // "server.prod" here and "client.prod" below. The extended key usage limits each to its own side
  // of a TLS connection.
  auto server = tls::GenerateCert(caKey->signer, *caCert, kValidity, "server." + config.Cluster,
                                      {tls::ExtKeyUsage::ServerAuth});
  if (!server) return server.error();
  auto client = tls::GenerateCert(caKey->signer, *caCert, kValidity, "client." + config.Cluster,
                                      {tls::ExtKeyUsage::ClientAuth});
  if (!client) return client.error();

  // The bundle takes the authority's key and the server pair. The client pair goes to the cluster
  // configuration file instead, which gets the authority's certificate but not its key.
  if (auto err = StoreBundle(base::pathutil::Expand(config.Output), *caCert, caKey->pem, server->certPEM, server->keyPEM)) {
    return base::Errorf("unable to store bundle: {}", err);
  }

  cluster::Config record;
  record.ClusterName = config.Cluster;
  record.TLS = cluster::TLSConfig{client->certPEM, client->keyPEM, *caCert};
  if (config.Kubernetes) {
    // The file holds a 16-bit port; larger option values keep their low bits.
    record.Kubernetes = cluster::KubernetesConfig{config.Kubernetes->KubeConfig, config.Kubernetes->Namespace,
                                                  static_cast<uint16_t>(config.Kubernetes->ForwardedPort)};
  }
  if (config.Swarm) {
    // The cast keeps the value, because Validate has held the port to 1 to 65535. Hosts are cut at
    // commas without trimming.
    record.Swarm = cluster::SwarmConfig{SplitList(config.Swarm->Hosts), static_cast<uint16_t>(config.Swarm->Port)};
  }
  if (auto err = cluster::Store(record, *configPath)) return base::Errorf("unable to store configuration: {}", err);

  return base::Stdout().Write(fmt::format(
      "The bundle file {} has been created. It contains the certificates needed to start a Velmora controller.\n"
      "Platform specific YAML files can be generated using the \"velctl setup gen\" command.\n",
      base::Quote(config.Output)));
}

}  // namespace setup

}  // namespace commands
