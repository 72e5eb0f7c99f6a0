// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A client of the Docker Engine API, configured from the environment as the
// Docker command line is, with API version negotiation. velctl needs one
// operation from it: listing the Swarm nodes of a role.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "docker/endpoint.h"

namespace docker {

// The client's own highest API version; a daemon speaking an older one is
// addressed in its version.
inline constexpr std::string_view kMaxAPIVersion = "1.41";
// The version assumed for a daemon that does not announce one.
inline constexpr std::string_view kFallbackAPIVersion = "1.24";

// The IDs of the Swarm nodes of a listing, in the daemon's order: the one
// field of a node that velctl uses. They are held packed (one buffer and
// where each ID ends), so that a listing of millions of nodes costs a few
// bytes for each rather than a record.
class NodeIDs {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // Fails once the IDs together pass 4 GiB, far beyond any answer read.
  bool Add(std::string_view id);

 private:
  std::string text_;
  std::vector<uint32_t> ends_;
};

class Client {
 public:
  virtual ~Client() = default;

  // The Swarm nodes whose role is `role`, in the daemon's order. The role is
  // sent as given, the empty word included.
  virtual base::Result<NodeIDs> NodeList(std::string_view role) = 0;
  // The API version requests use, negotiated with the daemon on first use
  // unless DOCKER_API_VERSION fixed it.
  virtual base::Result<std::string> APIVersion() = 0;
};

// The node IDs of a node listing answer's body, in the daemon's order. The
// body is read as a stream of parse events; only the IDs are kept.
base::Result<NodeIDs> DecodeNodeList(std::string_view body);

// Finds the daemon (docker::ResolveDaemon) and loads its TLS material; the
// daemon is first contacted by the first request, each of which opens a
// connection of its own (over ssh://, a run of ssh).
base::Result<std::unique_ptr<Client>> NewClient(const Environment& env);
inline base::Result<std::unique_ptr<Client>> NewClientFromEnv() {
  return NewClient(Environment::FromProcess());
}

}  // namespace docker
