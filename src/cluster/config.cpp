// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cluster/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "base/pathutil.h"
#include "tls/pki.h"

namespace cluster {
namespace {

// The type of the first PEM block of a field, if it has one.
std::optional<std::string> firstBlockType(std::string_view text) {
  // A text without a PEM block gives nullopt, which the callers treat like a wrong type. The block
  // is a local, so its type can be moved out.
  auto block = tls::DecodePEM(text);
  if (!block) return std::nullopt;
  return std::move(block->type);
}

}  // namespace

// Checks the certificate, then the key, then the authority, and reports only the first that fails.
// The key is not compared with the certificate.
base::Error TLSConfig::Validate() const {
  auto cert = firstBlockType(Cert);
  if (!cert || *cert != "CERTIFICATE") return base::Error::New("invalid tls client certificate");
  auto key = firstBlockType(Key);
  // The suffix is 11 characters long, so "PRIVATE KEY" alone is the shortest type accepted; "RSA
  // PRIVATE KEY" and "EC PRIVATE KEY" pass too, while "PUBLIC KEY" does not.
  if (!key || key->size() < 11 || !key->ends_with("PRIVATE KEY")) {
    return base::Error::New("invalid tls client private key");
  }
  auto ca = firstBlockType(CA);
  if (!ca || *ca != "CERTIFICATE") return base::Error::New("invalid tls ca certificate");
  return {};
}

// Only the namespace is required: an empty KubeConfig or a ForwardedPort of 0 passes.
base::Error KubernetesConfig::Validate() const {
  if (Namespace.empty()) return base::Error::New("missing kubernetes namespace");
  return {};
}

// Requires at least one entry; the entries themselves and Port are not examined.
base::Error SwarmConfig::Validate() const {
  if (Hosts.empty()) return base::Error::New("missing swarm hosts");
  return {};
}

base::Error Config::Validate() const {
  if (ClusterName.empty()) return base::Error::New("missing cluster name");
  if (!TLS) return base::Error::New("missing tls configuration");
  if (auto err = TLS->Validate()) return err;
  // One platform is enough, but both may be present. Each one present must then be valid, even
  // Swarm, which APIAddrs ignores beside Kubernetes.
  if (!Kubernetes && !Swarm) return base::Error::New("missing valid platform");
  if (Kubernetes) {
    if (auto err = Kubernetes->Validate()) return err;
  }
  if (Swarm) {
    if (auto err = Swarm->Validate()) return err;
  }
  return {};
}

std::vector<std::string> Config::APIAddrs() const {
  if (Kubernetes) return {fmt::format("127.0.0.1:{}", Kubernetes->ForwardedPort)};
  std::vector<std::string> addrs;
  if (!Swarm) return addrs;
  addrs.reserve(Swarm->Hosts.size());
  const std::string port = std::to_string(Swarm->Port);
  for (const auto& host : Swarm->Hosts) addrs.push_back(base::JoinHostPort(host, port));
  return addrs;
}

base::Result<Config> ReadConfig(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("configuration file does not exist at {}: {}", base::Quote(path),
                                   base::PathError("stat", path, errno)));
  }
  auto data = base::ReadFile(path);
  if (!data) {
    return base::Fail(base::Errorf("unable to read configuration file {}: {}", base::Quote(path), data.error()));
  }
  auto config = DecodeConfig(*data);
  // Decoding alone accepts a record with sections missing; the Validate call after it is what lets
  // callers rely on TLS and a platform being set.
  if (!config) return base::Fail(base::Errorf("invalid configuration format: {}", config.error()));
  if (auto err = config->Validate()) return base::Fail(base::Errorf("invalidation configuration: {}", err));
  return config;
}

// Does not call Validate, so a record that ReadConfig would refuse can still be written. The
// directory is made first and stays behind if a later step fails.
base::Error Store(const Config& config, const std::string& path) {
  std::string dir = base::pathutil::Dir(path);
  if (auto err = base::pathutil::MkdirAll(dir, 0755)) {
    return base::Errorf("unable to create configuration path {}: {}", base::Quote(dir), err);
  }
  // Encoded before anything touches the disk, so a record that cannot be
  // written leaves the previous file as it was.
  auto text = EncodeConfig(config);
  if (!text) return base::Errorf("unable to encode configuration file: {}", text.error());

  // Turns the failed step into the message for the user: create and rename share the "open"
  // wording, and the other steps fall through to the "encode" wording below.
  auto failed = [&](const base::AtomicFile::Failure& f) {
    using Step = base::AtomicFile::Step;
    switch (f.step) {
      case Step::create:
        return base::Errorf("unable to open configuration file for writing {}: {}", base::Quote(path),
                            base::PathError("open", f.temp, f.err));
      case Step::rename:
        return base::Error::New(fmt::format("unable to open configuration file for writing {}: rename {} {}: {}",
                                            base::Quote(path), f.temp, path, base::ErrnoText(f.err)));
      // Named one by one without a default, so that -Wswitch can point out a Step added later.
      case Step::chmod:
      case Step::write:
      case Step::sync:
      case Step::close: break;
    }
    return base::Errorf("unable to encode configuration file: {}",
                        base::PathError(base::AtomicFile::Op(f.step), f.temp, f.err));
  };
  // The mode is owner-only because the text holds the client's private key.
  auto file = base::AtomicFile::Create(path, 0600);
  if (!file) return failed(file.error());
  if (auto written = file->Write(*text); !written) return failed(written.error());
  if (auto committed = file->Commit(); !committed) return failed(committed.error());
  return {};
}

}  // namespace cluster
