// Shared pieces of the control API tests: a temporary directory, a local
// controller process, and a cluster's certificates.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace apitest {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A running velmora-devcontroller; stopped when destroyed.
class DevController {
 public:
  explicit DevController(const std::vector<std::string>& args);
  ~DevController();
  DevController(const DevController&) = delete;
  DevController& operator=(const DevController&) = delete;

  // What the controller announced, "unix:/path" or "127.0.0.1:port".
  const std::string& Address() const { return address_; }
  int Port() const;

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A cluster authority with a server and a client certificate.
struct ClusterCerts {
  std::string caCert, caKey, serverCert, serverKey, clientCert, clientKey;
};
// Certificates whose server certificate is issued for "server." + serverCluster.
ClusterCerts MakeClusterCerts(const std::string& serverCluster);
// Writes ca.crt, srv.crt and srv.key into `dir`, as a setup bundle holds them.
void WriteBundleDir(const ClusterCerts& certs, const std::filesystem::path& dir);

void WriteFile(const std::string& path, const std::string& content);

}  // namespace apitest
