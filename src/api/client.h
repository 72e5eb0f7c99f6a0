// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The control API client: how a command reaches a cluster's controller
// (mutual TLS to Swarm hosts or through a Kubernetes port forward, or plaintext
// on a local Unix socket) and the calls it makes once connected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "api.grpc.pb.h"
#include "api.pb.h"
#include "api/payload.h"
#include "base/error.h"
#include "kube/connector.h"

namespace cluster {
struct Config;
}

namespace api {

// Keeps an auxiliary part of the transport alive (the Kubernetes port
// forward) until the command is done with the cluster.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual base::Error Close() = 0;
};

// The connector of a direct connection: nothing to keep alive.
class NoopConnector final : public Connector {
 public:
  base::Error Close() override { return {}; }
};

// A running port forward to a controller: the connector that stops it and the
// local port it listens on.
struct PortForward {
  std::unique_ptr<Connector> connector;
  uint16_t port = 0;
};

// Opens a port forward to the controller of a Kubernetes cluster.
using PortForwarder = std::function<base::Result<PortForward>(const kube::KubernetesOpts&)>;

// The port forward through the cluster's Kubernetes API server
// (kube::PortForwardConnector); fails as its Start does.
base::Result<PortForward> OpenPortForward(const kube::KubernetesOpts& opts);

// Local sockets of a controller, tried in this order when no socket is named.
inline constexpr std::string_view kDefaultSockets[] = {"/var/run/velmora/velctl.sock", "/socket/velctl.sock"};

// Controller API port inside a controller pod.
inline constexpr uint16_t kControllerPort = 55055;

// Archive formats a backup can be asked for; sent as given, the controller decides.
struct BackupConfig {
  std::string ArchiveType;
};

// The elements of a listing's answer (the nodes of GetNodes, the
// certificates of GetTLSCertificates, ...), kept as they arrived: a pass
// decodes them one at a time, so that a long listing is held once, in its
// wire form, and never as a list of decoded messages.
template <class Message>
class MessageList {
 public:
  // Fails, as a decoded answer would, when an element does not parse.
  // `field` is the number of the answer's repeated field.
  static base::Result<MessageList> Read(grpc::ByteBuffer message, uint32_t field);

  size_t size() const { return size_; }
  // Calls `visit` with each element in order; the element passed is reused.
  void ForEach(const std::function<void(const Message&)>& visit) const;

 private:
  mutable grpc::ByteBuffer message_;
  uint32_t field_ = 0;
  size_t size_ = 0;
};

using NodeList = MessageList<Node>;

// One command's connection to a cluster: the API stub and the connector,
// which is closed when the Client goes out of scope (or earlier, by Close).
class Client {
 public:
  Client(std::shared_ptr<grpc::Channel> channel, std::unique_ptr<Connector> connector);
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  ~Client();

  // Closes the connector (stops a port forward) once; the RPC connection
  // itself is released with the Client.
  base::Error Close();

  // Calls forwarded as they are; a failure is an error tagged rpcStatus.
  base::Result<GetStaticConfigurationResponse> GetStaticConfiguration();
  base::Error Recover();
  base::Result<NodeList> GetNodes();
  base::Error RemoveNode(const RemoveNodeRequest& request);
  base::Result<MessageList<CertificateMeta>> GetACMECertificates();
  base::Result<MessageList<TLSCertificateMetadata>> GetTLSCertificates();
  base::Error AddTLSCertificate(const AddTLSCertificateRequest& request);
  base::Error RemoveTLSCertificate(const RemoveTLSCertificateRequest& request);
  // The support archive's bytes, as received (as for Backup).
  base::Result<Payload> SupportDump();
  base::Result<MessageList<SupportConfig>> SupportConfigs();
  base::Error SupportRemoveConfig(const SupportRemoveConfigRequest& request);
  base::Result<MessageList<Service>> SupportServices();
  base::Result<MessageList<Task>> SupportTasks();

  // Sends the static configuration, already encoded as JSON.
  base::Error Apply(std::string configJSON);
  // Asks for a backup archive and returns its bytes, as received.
  base::Result<Payload> Backup(const BackupConfig& config);
  // Sends the archive at `path` (type taken from its extension) back to the
  // cluster; the file's bytes are sent as read, not copied into a message.
  base::Error Restore(const std::string& path, bool force);

 private:
  // A unary call whose request and response stay serialized.
  grpc::Status rawCall(std::string_view method, const grpc::ByteBuffer& request, grpc::ByteBuffer* response);
  // A listing call without a request; its answer's elements stay serialized.
  template <class Message>
  base::Result<MessageList<Message>> list(std::string_view method, uint32_t field);

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<API::StubInterface> stub_;
  std::unique_ptr<Connector> connector_;
};

// Connects to the cluster named `cluster`: over `socket` when given, else
// through the cluster's configuration file, else over a default local socket.
// Tests replace the usual socket candidates and the port forward.
base::Result<Client> Connect(std::string_view cluster, std::string_view socket,
                             std::span<const std::string_view> defaultSockets = kDefaultSockets,
                             const PortForwarder& forward = OpenPortForward);

// Connects with mutual TLS to the controller of the cluster described by
// `config`: at its Swarm hosts, or at the local port of a forward opened by
// `forward` for a Kubernetes cluster.
base::Result<Client> NewClient(const cluster::Config& config, const PortForwarder& forward = OpenPortForward);

// Connects in plaintext to a controller's local socket; an empty path picks the
// first default socket that exists. The connection is made on the first call.
base::Result<Client> NewUNIXClient(std::string_view socketPath,
                                   std::span<const std::string_view> defaultSockets = kDefaultSockets);

// The archive type named by the extension of `path`: "tar" or "zip".
base::Result<std::string> GetArchiveType(std::string_view path);

}  // namespace api
