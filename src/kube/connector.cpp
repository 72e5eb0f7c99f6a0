// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/connector.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "kube/kubeconfig.h"
#include "kube/pods.h"
#include "kube/portforward.h"
#include "kube/transport.h"

namespace kube {

namespace {

// Lists the pods, then opens the forward to the first one.
base::Result<std::unique_ptr<Forwarder>> forwardPort(const Transport& transport, const std::string& namespaceName,
                                                    const std::string& cluster, uint16_t localPort,
                                                    uint16_t targetPort) {
  // The listing and the forward share one loop, so that the forward can go
  // on the listing's connection; the loop is declared first, to outlive it.
  auto io = std::make_unique<boost::asio::io_context>();
  auto pod = FindControllerPod(*io, transport, namespaceName, cluster);
  if (!pod) return base::Fail(pod.error());

  // Any local port will do (0 lets the listener pick); the pod's must be named.
  if (targetPort == 0) {
    return base::Fail(base::Errorf("unable to create port forwarder: invalid port pair {}",
                                   base::Quote(fmt::format("{}:{}", localPort, targetPort))));
  }
  return Forwarder::Start(std::move(io), std::move(pod->kept), transport, namespaceName, pod->name, localPort,
                          targetPort);
}

}  // namespace

PortForwardConnector::PortForwardConnector() = default;

// Stopping the forward on the way out cannot change the command's outcome.
PortForwardConnector::~PortForwardConnector() { static_cast<void>(Close()); }

base::Result<uint16_t> PortForwardConnector::Start(const KubernetesOpts& opts) {
  if (forwarder_) return base::Fail(base::Errorf("the port forward is already running"));
  auto config = LoadRestConfig(opts.KubeConfig);
  if (!config) {
    return base::Fail(base::Errorf("unable to build kubernetes configuration from config path: {}", config.error()));
  }
  std::string namespaceName = opts.Namespace;
  if (namespaceName.empty()) namespaceName = config->namespaceName.empty() ? "default" : config->namespaceName;

  auto transport = Transport::New(std::move(*config), dial::ProxyEnvironment::FromProcess());
  if (!transport) return base::Fail(base::Errorf("unable to build kubernetes client: {}", transport.error()));
  auto forwarder = forwardPort(*transport, namespaceName, opts.Cluster, opts.ForwardedPort, opts.TargetPort);
  if (!forwarder) return base::Fail(base::Errorf("unable to forward service port: {}", forwarder.error()));
  forwarder_ = std::move(*forwarder);
  return forwarder_->LocalPort();
}

base::Error PortForwardConnector::Close() {
  if (forwarder_) {
    forwarder_->Close();
    forwarder_.reset();
  }
  return {};
}

}  // namespace kube
