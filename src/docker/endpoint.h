// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Where the Docker daemon is, found as the Docker command line finds it:
// DOCKER_HOST when it is set; else the context that DOCKER_CONTEXT names;
// else the current context of the command line's configuration file. A
// named context is read from the command line's context store; the context
// "default" is the environment alone (DOCKER_HOST, DOCKER_CERT_PATH and
// DOCKER_TLS_VERIFY). What comes out is the endpoint and the TLS settings;
// the client opens them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dial/proxy.h"

namespace docker {

// The context that means the environment alone.
inline constexpr std::string_view kDefaultContext = "default";

// The variables the client is configured from, as the Docker command line
// reads them. Appended fields go last, so that positional initialisers stay
// valid.
struct Environment {
  std::string host;        // DOCKER_HOST; empty: unix:///var/run/docker.sock unless a context says otherwise
  std::string certPath;    // DOCKER_CERT_PATH; empty: ~/.docker when TLS is asked for
  std::string tlsVerify;   // DOCKER_TLS_VERIFY; any non-empty value asks for TLS
  std::string apiVersion;  // DOCKER_API_VERSION; set: used as is, no negotiation
  // HOME, else the account database's entry: the Docker command line looks
  // in this order, where velctl's own files come from the database alone.
  std::string home;
  // HTTPS_PROXY, HTTP_PROXY and NO_PROXY, for a daemon reached over TCP.
  dial::ProxyEnvironment proxies;
  std::string context;    // DOCKER_CONTEXT
  std::string configDir;  // DOCKER_CONFIG; empty: ~/.docker

  static Environment FromProcess();
};

// An ssh:// host: ssh logs in there and runs `docker system dial-stdio`.
struct SSHTarget {
  std::string user;  // empty: ssh's own choice
  std::string host;  // without brackets
  std::string port;  // empty: ssh's own choice

  friend bool operator==(const SSHTarget&, const SSHTarget&) = default;
};

struct Endpoint {
  enum class Kind { unixSocket, tcp, ssh };
  Kind kind = Kind::unixSocket;
  std::string text;      // the host as configured, for messages
  std::string path;      // unixSocket: the socket's path
  std::string host;      // tcp: a name or an address, without brackets
  std::string port;      // tcp: as given, else the scheme's default (2376 with TLS, else 2375)
  std::string basePath;  // tcp: the prefix of every request path
  SSHTarget ssh;         // ssh
};

// The TLS settings of a daemon: the PEM files to load (each is loaded, and
// must load, when named) and whether the daemon's certificate is verified.
struct TLSFiles {
  std::string ca;    // the authority the daemon is verified with; empty: the system's
  std::string cert;  // the client's certificate and key; empty: none
  std::string key;
  bool verify = true;

  friend bool operator==(const TLSFiles&, const TLSFiles&) = default;
};

// The daemon to ask, and how.
struct Daemon {
  std::string context;  // the context it comes from; kDefaultContext for the environment alone
  Endpoint endpoint;
  // Set: the connection carries TLS with these settings. Never set for ssh,
  // which has its own security.
  std::optional<TLSFiles> tls;
};

// Reads a host of the forms the Docker command line takes: unix://PATH,
// tcp://HOST[:PORT][/BASE] and ssh://[USER@]HOST[:PORT]. `tls` chooses a
// tcp:// host's default port.
[[nodiscard]] base::Result<Endpoint> ParseHost(std::string_view text, bool tls);

// The command that reaches an ssh:// host's daemon: the system's ssh with the
// options the Docker command line gives it, running `docker system
// dial-stdio`, whose standard input and output then carry the API.
std::vector<std::string> SSHCommand(const SSHTarget& target);

// The name of a context's directories in the store: the SHA-256 of its name,
// in lower-case hexadecimal.
std::string ContextDirectoryName(std::string_view context);

// Finds the daemon. Files are read only as far as the precedence needs them:
// with DOCKER_HOST set, none.
[[nodiscard]] base::Result<Daemon> ResolveDaemon(const Environment& env);

}  // namespace docker
