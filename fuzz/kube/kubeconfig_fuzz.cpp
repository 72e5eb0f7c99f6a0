// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Kube config files. The files a config names read as a small fixed PEM text
// (or fail, for names holding "missing"), and exec plugins are never run:
// their configuration is decoded and a fixed credential returned.
#include "fuzz_check.h"
#include "kube/exec_plugin.h"
#include "kube/kubeconfig.h"

namespace {

const kube::KubeConfigSources sources{
    [](const std::string& path) -> base::Result<std::string> {
      if (path.find("missing") != std::string::npos) return base::Fail(base::Error::New("file does not exist"));
      return std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    },
    [](const kube::ExecConfig& exec, const kube::RestConfig&) -> base::Result<kube::ExecCredential> {
      if (exec.command.empty()) return base::Fail(base::Error::New("exec plugin: no command"));
      return kube::ExecCredential{"token", "", ""};
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = kube::DecodeKubeConfig(fuzzing::Text(data, size), "/kube/config", sources);
  if (!config) return 0;
  fuzzing::Require(config->scheme == "https" || config->scheme == "http", "a server URL has a known scheme",
                   config->scheme);
  (void)config->ServerURL();
  (void)config->HostHeader();
  return 0;
}
