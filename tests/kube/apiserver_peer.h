// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A real Kubernetes control plane (kube-apiserver, etcd and a fake kubelet,
// from ../shared/peers/kube) for tests that must meet the API server that
// operators run: started by apiserver_peer.py, which the test talks to in
// JSON lines. Starting one takes 5-10 s: one per test binary.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kubetest {

class ApiServerPeer {
 public:
  // Starts the control plane with the driver script `driver` and the peers
  // directory `peersDir`, kube-apiserver given `apiServerFlags` too. Ready()
  // tells whether it runs; Why() says why not.
  ApiServerPeer(const std::string& driver, const std::string& peersDir,
                const std::vector<std::string>& apiServerFlags = {});
  ~ApiServerPeer();  // stops the control plane and removes its files
  ApiServerPeer(const ApiServerPeer&) = delete;
  ApiServerPeer& operator=(const ApiServerPeer&) = delete;

  bool Ready() const { return hello_.contains("server"); }
  // Whether the control plane is not built on this machine (a missing tool).
  bool Missing() const { return hello_.contains("missing"); }
  std::string Why() const;

  std::string Server() const { return hello_.value("server", ""); }  // https://127.0.0.1:PORT
  std::string CaFile() const { return hello_.value("ca", ""); }
  std::string Token(const std::string& user) const { return hello_["tokens"].value(user, ""); }
  // The kubectl built or installed beside the control plane.
  std::string Kubectl() const { return hello_.value("kubectl", ""); }

  // One request to the driver ({"op": ...}); its answer, {"error": ...} when it failed.
  nlohmann::json Call(const nlohmann::json& request);

 private:
  std::string readLine(int seconds);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  nlohmann::json hello_ = nlohmann::json::object();
};

}  // namespace kubetest
