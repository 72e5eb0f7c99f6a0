// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Kubernetes client configuration: what velctl needs to reach an API server,
// loaded from one kube config file (its current context) or from the
// in-cluster service account. Secrets read here (tokens, keys, passwords)
// never appear in an error message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dial/proxy.h"

namespace kube {

inline constexpr const char* kServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";

// The resolved connection settings of one API server.
struct RestConfig {
  std::string scheme;      // "https" or "http"
  std::string host;        // host name or IP address, without IPv6 brackets
  std::string port;        // decimal
  std::string pathPrefix;  // API root below the host, "" or "/prefix" with no trailing slash

  std::string caPem;  // trusted authorities (PEM); empty means the system's
  bool insecureSkipVerify = false;
  std::string tlsServerName;  // name checked in the server certificate; empty means host

  std::string clientCertPem;  // client certificate chain and its key (PEM)
  std::string clientKeyPem;
  std::string bearerToken;
  std::string username;
  std::string password;

  // Whom the requests act as (the user's "as" and the fields beside it);
  // nothing is impersonated unless impersonateUser is set, as kubectl has it.
  std::string impersonateUser;
  std::string impersonateUid;
  std::vector<std::string> impersonateGroups;
  std::vector<std::pair<std::string, std::vector<std::string>>> impersonateExtra;  // in the file's order

  // The cluster's proxy-url as written (scheme http, https, socks5 or
  // socks5h), for exec plugins; empty when the cluster names none. `proxy`
  // is the same proxy, parsed: connections to the API server go through it,
  // else through the one the environment names.
  std::string proxyURL;
  std::optional<dial::ProxyURL> proxy;
  // The cluster's disable-compression: the pod listing then does not ask
  // for gzip.
  bool disableCompression = false;

  std::string namespaceName;  // the context's namespace, may be empty

  // "scheme://host:port" plus the prefix, for messages.
  std::string ServerURL() const;
  // The value of the Host header.
  std::string HostHeader() const;
};

// Loads the current context of the kube config file at `path`; with an empty
// path, the in-cluster configuration. Relative file references in the file
// are taken from the file's own directory. Exec credential plugins are run
// here, so the returned configuration carries their credentials.
base::Result<RestConfig> LoadRestConfig(const std::string& path);

struct ExecConfig;
struct ExecCredential;

// What a kube config text leads to beyond itself: the files it names and its
// exec credential plugin. LoadRestConfig reads the files and runs the plugin.
struct KubeConfigSources {
  std::function<base::Result<std::string>(const std::string& path)> readFile;
  std::function<base::Result<ExecCredential>(const ExecConfig&, const RestConfig&)> runExec;
};

// The current context of a kube config text read from `path`, whose
// directory anchors relative references.
base::Result<RestConfig> DecodeKubeConfig(std::string_view text, const std::string& path,
                                          const KubeConfigSources& sources);

// The in-cluster configuration: API server from KUBERNETES_SERVICE_HOST and
// KUBERNETES_SERVICE_PORT, token and authority from `serviceAccountDir`.
base::Result<RestConfig> InClusterConfig(const std::string& serviceAccountDir = kServiceAccountDir);

}  // namespace kube
