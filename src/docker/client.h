// A client of the Docker Engine API, configured from the environment as the
// Docker command line is, with API version negotiation. velctl needs one
// operation from it: listing the Swarm nodes of a role.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace docker {

// The client's own highest API version; a daemon speaking an older one is
// addressed in its version.
inline constexpr std::string_view kMaxAPIVersion = "1.41";
// The version assumed for a daemon that does not announce one.
inline constexpr std::string_view kFallbackAPIVersion = "1.24";

// The variables the client is configured from, as the Docker command line
// reads them.
struct Environment {
  std::string host;        // DOCKER_HOST; empty: unix:///var/run/docker.sock
  std::string certPath;    // DOCKER_CERT_PATH; empty: ~/.docker when TLS is asked for
  std::string tlsVerify;   // DOCKER_TLS_VERIFY; any non-empty value asks for TLS
  std::string apiVersion;  // DOCKER_API_VERSION; set: used as is, no negotiation
  std::string home;        // the home directory, for the default certificate path

  static Environment FromProcess();
};

// A Swarm node as the listing returns it.
struct Node {
  std::string ID;
  std::string Hostname;
  std::string Role;          // "manager" or "worker"
  std::string Availability;  // "active", "pause" or "drain"
  std::string State;         // "ready", "down", ...
  std::string Addr;          // the address the node is reached at
  bool Leader = false;       // managers only: whether it leads the Raft group
  std::string ManagerAddr;   // managers only: the Raft address
};

class Client {
 public:
  virtual ~Client() = default;

  // The Swarm nodes whose role is `role`, in the daemon's order. The role is
  // sent as given, the empty word included.
  virtual base::Result<std::vector<Node>> NodeList(std::string_view role) = 0;
  // The API version requests use, negotiated with the daemon on first use
  // unless DOCKER_API_VERSION fixed it.
  virtual base::Result<std::string> APIVersion() = 0;
};

// The nodes of a node listing answer's body, in the daemon's order.
base::Result<std::vector<Node>> DecodeNodeList(std::string_view body);

// Checks the configuration and loads the TLS material; the daemon is first
// contacted by the first request.
base::Result<std::unique_ptr<Client>> NewClient(const Environment& env);
inline base::Result<std::unique_ptr<Client>> NewClientFromEnv() {
  return NewClient(Environment::FromProcess());
}

}  // namespace docker
