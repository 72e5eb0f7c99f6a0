/*
 * Adapts the port forward to the API client's connector interface. The installed factory makes a
 * connector, starts its forward and hands over ownership only if the start succeeded; closing the
 * connector closes the forward.
 */
#include "commands/kubernetes.h"

#include "api/client.h"
#include "kube/connector.h"

namespace commands {
namespace {

// The running forward, stopped when the client closes its connector.
class ForwardConnector final : public api::Connector {
 public:
  base::Result<uint16_t> Start(const api::KubernetesOpts& o) {
    return forward_.Start({.Cluster = o.Cluster,
                           .KubeConfig = o.KubeConfig,
                           .Namespace = o.Namespace,
                           .ForwardedPort = o.ForwardedPort,
                           .TargetPort = o.TargetPort});
  }
  base::Error Close() override { return forward_.Close(); }

 private:
  kube::PortForwardConnector forward_;
};

}  // namespace

void InstallKubernetesConnector() {
  api::SetKubernetesConnector([](const api::KubernetesOpts& opts) -> base::Result<std::unique_ptr<api::Connector>> {
    auto connector = std::make_unique<ForwardConnector>();
    base::Result<uint16_t> port = connector->Start(opts);
    // The port is checked only for failure here; on an error the unique_ptr destroys the connector
    // on return.
    if (!port) return base::Fail(port.error());
    return connector;
  });
}

}  // namespace commands
