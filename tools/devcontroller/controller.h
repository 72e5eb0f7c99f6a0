// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A controller for tests and demos: serves the control API from state kept in
// memory, answering every method as a cluster's controller would.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api.grpc.pb.h"
#include "devcontroller/archive_io.h"

namespace devcontroller {

struct Options {
  int nodes = 3;            // controller nodes the cluster starts with
  int emptyNodes = 0;       // nodes with no field set, listed after those (memory tests)
  int emptyEntries = 0;     // the same for the certificate and support listings
  bool lostQuorum = false;  // start as a cluster that needs `recover`
  int delayMs = 0;          // apply, backup, restore, get nodes and support dump answer after this long
  std::string arrivalFile;  // created when such a call arrives, before the delay
};

class Controller final : public API::Service {
 public:
  explicit Controller(const Options& options);

  grpc::Status Apply(grpc::ServerContext*, const ApplyRequest*, google::protobuf::Empty*) override;
  grpc::Status GetStaticConfiguration(grpc::ServerContext*, const google::protobuf::Empty*,
                                      GetStaticConfigurationResponse*) override;
  grpc::Status Backup(grpc::ServerContext*, const BackupRequest*, BackupResponse*) override;
  grpc::Status Restore(grpc::ServerContext*, const RestoreRequest*, google::protobuf::Empty*) override;
  grpc::Status Recover(grpc::ServerContext*, const google::protobuf::Empty*, google::protobuf::Empty*) override;
  grpc::Status GetNodes(grpc::ServerContext*, const google::protobuf::Empty*, GetNodesResponse*) override;
  grpc::Status RemoveNode(grpc::ServerContext*, const RemoveNodeRequest*, google::protobuf::Empty*) override;
  grpc::Status GetACMECertificates(grpc::ServerContext*, const google::protobuf::Empty*,
                                   GetACMECertificatesResponse*) override;
  grpc::Status GetTLSCertificates(grpc::ServerContext*, const google::protobuf::Empty*,
                                  GetTLSCertificatesResponse*) override;
  grpc::Status AddTLSCertificate(grpc::ServerContext*, const AddTLSCertificateRequest*,
                                 google::protobuf::Empty*) override;
  grpc::Status RemoveTLSCertificate(grpc::ServerContext*, const RemoveTLSCertificateRequest*,
                                    google::protobuf::Empty*) override;
  grpc::Status SupportDump(grpc::ServerContext*, const google::protobuf::Empty*, SupportDumpResponse*) override;
  grpc::Status SupportConfigs(grpc::ServerContext*, const google::protobuf::Empty*, SupportConfigsResponse*) override;
  grpc::Status SupportRemoveConfig(grpc::ServerContext*, const SupportRemoveConfigRequest*,
                                   google::protobuf::Empty*) override;
  grpc::Status SupportServices(grpc::ServerContext*, const google::protobuf::Empty*,
                               SupportServicesResponse*) override;
  grpc::Status SupportTasks(grpc::ServerContext*, const google::protobuf::Empty*, SupportTasksResponse*) override;

 private:
  grpc::Status requireQuorum() const;
  void arrive(grpc::ServerContext* context) const;
  void listTLSCertificates(GetTLSCertificatesResponse& out) const;
  void listACMECertificates(GetACMECertificatesResponse& out) const;
  void listTasks(SupportTasksResponse& out) const;
  void listServices(SupportServicesResponse& out) const;

  mutable std::mutex mutex_;
  const Options options_;
  bool lostQuorum_;
  std::string staticConfig_ = "{}";
  // The cluster's stored certificates, as a backup holds them:
  // acme/<resolver>/account.json, acme/<resolver>/<id>.json,
  // tls/<store>/<id>.json and tls/<store>/default-cert.
  Entries store_;
  std::vector<Node> nodes_;
  std::vector<SupportConfig> configs_;
};

}  // namespace devcontroller
