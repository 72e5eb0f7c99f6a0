// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The Kubernetes connector: opens a port forward from a local port to the
// control API port of one running controller pod, through the cluster's
// Kubernetes API server, and keeps it running in the background until it is
// closed. The API client dials 127.0.0.1 at the returned port, which is the
// one asked for unless that was 0.
//
//   kube::PortForwardConnector forward;
//   auto port = forward.Start({.Cluster = "prod", .KubeConfig = path, .Namespace = "velmora",
//                              .ForwardedPort = 0, .TargetPort = 55055});
//   if (!port) return port.error();  // wrap with the caller's own step
//   ... dial 127.0.0.1:*port ...
//   forward.Close();                 // stops the listener and the forward
//
// Nothing the forward meets while running is printed: a failed carried
// connection is closed, and a lost API server connection stops the listener,
// so the next dial is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace kube {

struct KubernetesOpts {
  std::string Cluster;         // cluster name, selects the controller pods by their release label
  std::string KubeConfig;      // kube config file; empty: the in-cluster configuration
  std::string Namespace;       // namespace of the pods; empty: the context's, else "default"
  uint16_t ForwardedPort = 0;  // local port; 0 picks a free one
  uint16_t TargetPort = 0;     // control API port inside the pod
};

class Forwarder;

class PortForwardConnector {
 public:
  PortForwardConnector();
  ~PortForwardConnector();  // closes
  PortForwardConnector(const PortForwardConnector&) = delete;
  PortForwardConnector& operator=(const PortForwardConnector&) = delete;

  // Loads the kube config, finds the first running controller pod and opens
  // the forward; returns the local port once the forward is ready. Errors:
  //   "unable to build kubernetes configuration from config path: %v"
  //   "unable to build kubernetes client: %v"
  //   "unable to forward service port: %w" around the listing error, "no
  //   controller pod found", "unable to create port forwarder: %v" (a target
  //   port of 0) or the forwarder's own error (upgrade refused, local port busy).
  // Fails when a forward is already running.
  base::Result<uint16_t> Start(const KubernetesOpts& opts);

  // Stops the forward: the local listener closes and carried connections
  // end. Always succeeds; closing twice, or before Start, does nothing.
  base::Error Close();

 private:
  std::unique_ptr<Forwarder> forwarder_;
};

}  // namespace kube
