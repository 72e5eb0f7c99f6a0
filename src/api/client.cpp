// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/client.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "api/credentials.h"
#include "api/event_engine.h"
#include "api/status.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "base/limits.h"
#include "cluster/config.h"
#include "dial/dial.h"

namespace api {

namespace {

// Backups and support dumps arrive in one message, so both directions allow
// the largest size the transport can frame.
constexpr int kMaxMessageSize = INT_MAX;
// While a call is open, the channel pings the controller
// (base::limits::kKeepaliveInterval) and gives up on the connection when an
// answer takes longer than its reply limit; the library also sets the
// socket's TCP user timeout to it, so that data left unacknowledged that long
// ends the connection too. A dead controller or path is so found in under six
// minutes, and a long call whose peer is alive goes on.

int milliseconds(std::chrono::nanoseconds d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

grpc::ChannelArguments channelArguments() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxMessageSize);
  args.SetMaxSendMessageSize(kMaxMessageSize);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, milliseconds(base::limits::kKeepaliveInterval.Length()));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, milliseconds(base::limits::kKeepaliveReply.Length()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // A call can wait for minutes without data either way (a large backup
  // being gathered); the pings go on for as long as it is open.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  return args;
}

// Turns the library's own proxy rules off (lower-case variables only, applied
// to the local forward and to literal addresses too): velctl chooses the
// proxy itself. Set once per channel: the library reads the first of two
// settings of an argument.
void withoutProxy(grpc::ChannelArguments& args) { args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0); }

// What the RPC library dials for a controller at `address` ("host:port"):
// its addresses as velctl resolves names (dial::Resolve: the hosts file, then
// DNS), one literal-address target per family in the order found, so that
// the library's own resolver, which asks DNS for an address family the hosts
// file does not list, never sees the name. Through a proxy, which the
// environment may name, the name goes to the proxy unresolved; the library
// tunnels with HTTP CONNECT only, so a proxy of another scheme is an error
// rather than a direct connection the operator did not ask for. A name that
// does not resolve leaves nothing to dial.
base::Result<std::vector<std::string>> controllerTargets(std::string_view address, grpc::ChannelArguments& args,
                                                         const dial::ProxyEnvironment& proxies) {
  // The file's addresses are written with base::JoinHostPort; one that does
  // not split is a host alone.
  const auto split = base::SplitHostPort(address);
  const std::string_view host = split ? split->host : address;
  const std::string_view port = split ? split->port : std::string_view();
  if (const auto proxy = proxies.For(dial::Security::tls, host, port)) {
    if (proxy->scheme != dial::ProxyURL::Scheme::http) {
      return base::Fail(
          base::Errorf("proxy {}: only an http proxy can carry the connection to the controller", proxy->Redacted()));
    }
    std::string url = "http://";
    if (!proxy->username.empty() || proxy->hasPassword) url += proxy->username + ":" + proxy->password + "@";
    args.SetString(GRPC_ARG_HTTP_PROXY, url + base::JoinHostPort(proxy->host, proxy->port));
    return std::vector<std::string>{std::string(address)};
  }
  withoutProxy(args);
  std::vector<std::string> targets;
  auto resolved = dial::Resolve(host, base::limits::kControllerLookup);
  if (!resolved) return targets;
  for (const bool v4 : {resolved->front().is_v4(), !resolved->front().is_v4()}) {
    std::string target;
    for (const auto& ip : *resolved) {
      if (ip.is_v4() != v4) continue;
      target += (target.empty() ? (v4 ? "ipv4:" : "ipv6:") : ",") + base::JoinHostPort(ip.to_string(), port);
    }
    if (!target.empty()) targets.push_back(std::move(target));
  }
  return targets;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// filepath.Clean of an absolute path: no ".", "..", repeated or trailing slash.
std::string cleanAbsolute(const std::filesystem::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Keeps the RPC library initialised until the process exits, from before the
// first channel is made, so that no channel (a failed dial's included) shuts
// it down on release. Its shutdown joins a poller thread that only wakes at its
// next timer: a finished command could wait ten more seconds.
void holdLibraryUntilExit() {
  [[maybe_unused]] static const bool held = [] {
    // The cycle detector abseil runs on every mutex acquisition in a build
    // without NDEBUG costs a one-call command a tenth of its processor time;
    // gRPC's locking is tested upstream.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    // The library's threads mostly sleep; each would otherwise map and fault
    // in a heap arena of its own on its first allocation.
    mallopt(M_ARENA_MAX, 1);
    // The library's event engine starts three threads as soon as it is made;
    // only the TLS and Kubernetes paths have work for it.
    LazyEventEngine::InstallAsDefault();
    // Names are resolved with c-ares, never with the library's fallback on
    // the C library's resolver, which would load the system's name-service
    // plug-ins into a static program.
    ::setenv("GRPC_DNS_RESOLVER", "ares", 1);
    grpc_init();
    return true;
  }();
}

// Channels live until the process exits, connection included. Releasing the
// last one takes the library's event engine down with it, and that joins its
// threads with sleeps in between: a command would wait milliseconds after its
// work is done. The kernel closes the connections at exit.
void keepUntilExit(std::shared_ptr<grpc::Channel> channel) {
  static std::mutex mutex;
  static auto* const kept = new std::vector<std::shared_ptr<grpc::Channel>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(channel));
}

// The credentials are made here, after the library is held: making them
// initialises the library, and its threads must find the heap set up.
template <class MakeCredentials>
std::shared_ptr<grpc::Channel> newChannel(const std::string& target, MakeCredentials&& makeCredentials,
                                          const grpc::ChannelArguments& args) {
  holdLibraryUntilExit();
  std::shared_ptr<grpc::ChannelCredentials> credentials = makeCredentials();
  auto channel = grpc::CreateCustomChannel(target, credentials, args);
  keepUntilExit(channel);
  return channel;
}

// The whole file at `path` as a slice that owns the bytes read, so that the
// transport sends them from where they were read.
base::Result<grpc::Slice> readSlice(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  auto* owned = new std::string(std::move(*data));
  return grpc::Slice(owned->data(), owned->size(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
}

template <class Response, class Call>
base::Result<Response> unary(Call&& call) {
  grpc::ClientContext context;
  Response response;
  grpc::Status status = call(&context, &response);
  if (!status.ok()) return base::Fail(StatusError(status));
  return response;
}

template <class Call>
base::Error unaryEmpty(Call&& call) {
  grpc::ClientContext context;
  google::protobuf::Empty response;
  return StatusError(call(&context, &response));
}

}  // namespace

Client::Client(std::shared_ptr<grpc::Channel> channel, std::unique_ptr<Connector> connector)
    : channel_(std::move(channel)), stub_(API::NewStub(channel_)), connector_(std::move(connector)) {}

// A command that returns early still stops its port forward; an error in
// stopping it cannot change the command's outcome any more.
Client::~Client() { static_cast<void>(Close()); }

base::Error Client::Close() {
  if (connector_ == nullptr) return {};
  std::unique_ptr<Connector> connector = std::move(connector_);
  return connector->Close();
}

base::Result<GetStaticConfigurationResponse> Client::GetStaticConfiguration() {
  return unary<GetStaticConfigurationResponse>(
      [&](grpc::ClientContext* c, auto* r) { return stub_->GetStaticConfiguration(c, {}, r); });
}

base::Error Client::Recover() {
  return unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->Recover(c, {}, r); });
}

namespace {

// As the generated stubs do, an answer that does not decode counts as none.
grpc::Status undecodedAnswer() {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
}

}  // namespace

template <class Message>
base::Result<MessageList<Message>> MessageList<Message>::Read(grpc::ByteBuffer message, uint32_t field) {
  MessageList list;
  list.message_ = std::move(message);
  list.field_ = field;
  Message element;
  bool parsed = EachBytesField(list.message_, field, [&](std::string_view bytes) {
    ++list.size_;
    return element.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  });
  if (!parsed) return base::Fail(StatusError(undecodedAnswer()));
  return list;
}

template <class Message>
void MessageList<Message>::ForEach(const std::function<void(const Message&)>& visit) const {
  Message element;
  // Read has parsed every element already.
  EachBytesField(message_, field_, [&](std::string_view bytes) {
    if (!element.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
    visit(element);
    return true;
  });
}

template class MessageList<Node>;
template class MessageList<CertificateMeta>;
template class MessageList<TLSCertificateMetadata>;
template class MessageList<SupportConfig>;
template class MessageList<Service>;
template class MessageList<Task>;

template <class Message>
base::Result<MessageList<Message>> Client::list(std::string_view method, uint32_t field) {
  grpc::Slice request;  // an Empty message has no bytes
  grpc::ByteBuffer response;
  grpc::Status status = rawCall(method, grpc::ByteBuffer(&request, 1), &response);
  if (!status.ok()) return base::Fail(StatusError(status));
  return MessageList<Message>::Read(std::move(response), field);
}

base::Result<NodeList> Client::GetNodes() {
  return list<Node>("GetNodes", GetNodesResponse::kNodesFieldNumber);
}

base::Error Client::RemoveNode(const RemoveNodeRequest& request) {
  return unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->RemoveNode(c, request, r); });
}

base::Result<MessageList<CertificateMeta>> Client::GetACMECertificates() {
  return list<CertificateMeta>("GetACMECertificates", GetACMECertificatesResponse::kCertificatesFieldNumber);
}

base::Result<MessageList<TLSCertificateMetadata>> Client::GetTLSCertificates() {
  return list<TLSCertificateMetadata>("GetTLSCertificates", GetTLSCertificatesResponse::kCertificatesFieldNumber);
}

base::Error Client::AddTLSCertificate(const AddTLSCertificateRequest& request) {
  return unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->AddTLSCertificate(c, request, r); });
}

base::Error Client::RemoveTLSCertificate(const RemoveTLSCertificateRequest& request) {
  return unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->RemoveTLSCertificate(c, request, r); });
}

base::Result<Payload> Client::SupportDump() {
  grpc::Slice request;  // an Empty message has no bytes
  grpc::ByteBuffer response;
  grpc::Status status = rawCall("SupportDump", grpc::ByteBuffer(&request, 1), &response);
  if (!status.ok()) return base::Fail(StatusError(status));
  return BytesField(response, SupportDumpResponse::kArchiveFieldNumber);
}

base::Result<MessageList<SupportConfig>> Client::SupportConfigs() {
  return list<SupportConfig>("SupportConfigs", SupportConfigsResponse::kConfigsFieldNumber);
}

base::Error Client::SupportRemoveConfig(const SupportRemoveConfigRequest& request) {
  return unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->SupportRemoveConfig(c, request, r); });
}

base::Result<MessageList<Service>> Client::SupportServices() {
  return list<Service>("SupportServices", SupportServicesResponse::kServicesFieldNumber);
}

base::Result<MessageList<Task>> Client::SupportTasks() {
  return list<Task>("SupportTasks", SupportTasksResponse::kTasksFieldNumber);
}

base::Error Client::Apply(std::string configJSON) {
  ApplyRequest request;
  request.set_config(std::move(configJSON));
  if (base::Error err = unaryEmpty([&](grpc::ClientContext* c, auto* r) { return stub_->Apply(c, request, r); })) {
    return base::Errorf("unable to apply new configuration: {}", err);
  }
  return {};
}

// A blocking call, as the generated stubs make: the calling thread drives the
// connection while it waits. The callback form would hand the completion to
// threads of the library's own, started for the purpose on the first call.
grpc::Status Client::rawCall(std::string_view method, const grpc::ByteBuffer& request, grpc::ByteBuffer* response) {
  grpc::ClientContext context;
  const std::string name = fmt::format("/{}/{}", API::service_full_name(), method);
  return grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      channel_.get(), grpc::internal::RpcMethod(name.c_str(), grpc::internal::RpcMethod::NORMAL_RPC), &context,
      request, response);
}

base::Result<Payload> Client::Backup(const BackupConfig& config) {
  BackupRequest request;
  request.set_archive_type(config.ArchiveType);
  grpc::Slice serialized(request.SerializeAsString());
  grpc::ByteBuffer response;
  // The channel already accepts responses of kMaxMessageSize bytes, the
  // largest the transport can frame, so the whole archive fits in one answer.
  // It stays in the buffers it arrived in.
  grpc::Status status = rawCall("Backup", grpc::ByteBuffer(&serialized, 1), &response);
  if (!status.ok()) return base::Fail(base::Errorf("unable to backup: {}", StatusError(status)));
  auto archive = BytesField(response, BackupResponse::kArchiveFieldNumber);
  if (!archive) return base::Fail(base::Errorf("unable to backup: {}", archive.error()));
  return archive;
}

base::Result<std::string> GetArchiveType(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  std::string_view ext;
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) ext = path.substr(dot);
  if (ext.empty()) return base::Fail(base::Error::New("unknown archive type"));
  if (ext == ".tar") return std::string("tar");
  if (ext == ".zip") return std::string("zip");
  return base::Fail(base::Errorf("expected tar or zip got {}", base::Quote(ext.substr(1))));
}

base::Error Client::Restore(const std::string& path, bool force) {
  auto archiveType = GetArchiveType(path);
  if (!archiveType) return archiveType.error();

  auto archive = readSlice(path);
  if (!archive) return base::Errorf("unable to read backup file: {}", archive.error());

  // Fields in order: the type, the file's bytes framed as they are, then force
  // (only when set, as proto3 leaves out a false bool).
  std::vector<grpc::Slice> slices;
  RestoreRequest head;
  head.set_archive_type(std::move(*archiveType));
  slices.emplace_back(head.SerializeAsString());
  AppendBytesField(slices, RestoreRequest::kArchiveFieldNumber, std::move(*archive));
  if (force) {
    RestoreRequest tail;
    tail.set_force(true);
    slices.emplace_back(tail.SerializeAsString());
  }
  grpc::ByteBuffer response;
  grpc::Status status = rawCall("Restore", grpc::ByteBuffer(slices.data(), slices.size()), &response);
  google::protobuf::Empty empty;
  if (status.ok() && !grpc::SerializationTraits<google::protobuf::Empty>::Deserialize(&response, &empty).ok()) {
    status = undecodedAnswer();
  }
  base::Error err = StatusError(status);
  if (!err) return {};
  if (err.RpcCode() == static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION)) {
    return base::Error::New(
        "data has been found in the cluster, use the --force option to remove it and proceed with the restore");
  }
  return base::Errorf("unable to restore: {}", err);
}

base::Result<Client> NewUNIXClient(std::string_view socketPath, std::span<const std::string_view> defaultSockets) {
  std::string path(socketPath);
  if (path.empty()) {
    for (std::string_view candidate : defaultSockets) {
      if (pathExists(std::string(candidate))) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) return base::Fail(base::Error::New("unable to find a valid socket"));
  }

  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return base::Fail(base::Error::New(ec.message()));

  // Not blocking: the channel connects on the first call, so an unreachable
  // socket shows up as that call's failure.
  grpc::ChannelArguments args = channelArguments();
  withoutProxy(args);
  auto channel = newChannel("unix:" + cleanAbsolute(absolute), [] { return grpc::InsecureChannelCredentials(); }, args);
  return Client(std::move(channel), std::make_unique<NoopConnector>());
}

namespace {

// The running forward, stopped when the client closes its connector.
class KubernetesForward final : public Connector {
 public:
  base::Result<uint16_t> Start(const kube::KubernetesOpts& opts) { return forward_.Start(opts); }
  base::Error Close() override { return forward_.Close(); }

 private:
  kube::PortForwardConnector forward_;
};

}  // namespace

base::Result<PortForward> OpenPortForward(const kube::KubernetesOpts& opts) {
  auto forward = std::make_unique<KubernetesForward>();
  auto port = forward->Start(opts);
  if (!port) return base::Fail(port.error());
  return PortForward{.connector = std::move(forward), .port = *port};
}

base::Result<Client> NewClient(const cluster::Config& config, const PortForwarder& forward) {
  auto tls = ClientTLSOptions(config.TLS.value_or(cluster::TLSConfig{}));
  if (!tls) return base::Fail(base::Errorf("unable to load tls certificates: {}", tls.error()));

  std::unique_ptr<Connector> connector;
  std::vector<std::string> addresses;
  if (config.IsKubernetes()) {
    const cluster::KubernetesConfig& kube = *config.Kubernetes;
    auto opened = forward({.Cluster = config.ClusterName,
                           .KubeConfig = kube.KubeConfig,
                           .Namespace = kube.Namespace,
                           .ForwardedPort = kube.ForwardedPort,
                           .TargetPort = kControllerPort});
    if (!opened) return base::Fail(base::Errorf("unable to connect to kubernetes: {}", opened.error()));
    connector = std::move(opened->connector);
    // The port the forward listens on, which the file's may leave to the listener (0).
    addresses.push_back(fmt::format("127.0.0.1:{}", opened->port));
  } else {
    connector = std::make_unique<NoopConnector>();
    addresses = config.APIAddrs();
  }

  const auto proxies = dial::ProxyEnvironment::FromProcess();
  base::Error lastErr = base::Error::New("no address to dial");
  for (const std::string& address : addresses) {
    grpc::ChannelArguments args = channelArguments();
    args.SetSslTargetNameOverride("server." + config.ClusterName);
    // The local forward is dialled as it is, never proxied.
    base::Result<std::vector<std::string>> targets = std::vector<std::string>{address};
    if (config.IsKubernetes()) {
      withoutProxy(args);
    } else {
      targets = controllerTargets(address, args, proxies);
    }
    if (!targets) {
      lastErr = targets.error();
      continue;
    }
    lastErr = base::Error::New("context deadline exceeded");
    for (const std::string& target : *targets) {
      auto channel = newChannel(target, [&] { return grpc::SslCredentials(*tls); }, args);
      // A blocking dial: the address is used only once a connection is ready.
      auto deadline = std::chrono::system_clock::now() + base::limits::kControllerLookup.Length();
      if (channel->WaitForConnected(deadline)) {
        return Client(std::move(channel), std::move(connector));
      }
    }
  }
  // The port forward opened above must not outlive the failed attempt; the
  // failed dial is what the caller hears of.
  static_cast<void>(connector->Close());
  return base::Fail(base::Errorf("unable to connect to the API server: {}", lastErr));
}

base::Result<Client> Connect(std::string_view clusterName, std::string_view socket,
                             std::span<const std::string_view> defaultSockets, const PortForwarder& forward) {
  if (!socket.empty()) return NewUNIXClient(socket);

  auto path = cluster::ConfigPath(clusterName);
  if (!path) return base::Fail(path.error());

  if (!pathExists(*path)) {
    auto client = NewUNIXClient("", defaultSockets);
    if (!client) {
      return base::Fail(
          base::Errorf("unable to find config {} and failed to connect to socket: {}", base::Quote(*path), client.error()));
    }
    return client;
  }

  auto config = cluster::ReadConfig(*path);
  if (!config) {
    return base::Fail(base::Errorf("no valid cluster configuration found for cluster {}: {}", base::Quote(clusterName),
                                   config.error()));
  }

  auto client = NewClient(*config, forward);
  if (!client) return base::Fail(base::Errorf("unable to connect to Velmora Control API: {}", client.error()));
  return client;
}

}  // namespace api
