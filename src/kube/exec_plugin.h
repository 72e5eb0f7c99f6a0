// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Exec credential plugins of kube config users: runs the configured command
// and reads the credential it prints (client.authentication.k8s.io v1 and
// v1beta1). Internal to the kube module.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "kube/kubeconfig.h"

namespace kube {

struct ExecConfig {
  std::string apiVersion;
  std::string command;  // already resolved against the kube config's directory when relative with a slash
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool provideClusterInfo = false;
  std::string interactiveMode;  // "Never", "IfAvailable", "Always"; empty = the version's default
  std::string installHint;
};

struct ExecCredential {
  std::string token;
  std::string clientCertPem;
  std::string clientKeyPem;
};

// The most of a plugin's output that is read: a credential is a few KiB,
// and a plugin that prints without end is stopped there.
inline constexpr size_t kMaxExecOutput = 4u << 20;

// Runs the plugin for the cluster described by `cluster` (its server and TLS
// settings are passed to the plugin when it asks for cluster information).
base::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& cluster);

}  // namespace kube
