// Lets the API client reach a Kubernetes cluster through a port forward.
#pragma once

namespace commands {

// Installs the port-forward connector into the API client; called once by the
// entry point before a command runs.
void InstallKubernetesConnector();

}  // namespace commands
