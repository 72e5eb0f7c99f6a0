// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The least that one call over a controller's Unix socket can cost with the
// RPC library, as velctl sets it up: the library started with the same heap
// and event-engine settings, a plaintext channel, one GetNodes call with its
// request and answer left as bytes, and an exit that skips every destructor.
// Nothing of velctl's own (command line, configuration, rendering) runs, so
// velctl's call over the socket, measured in the same rounds, shows what is
// its own beside what the library takes.
//
//   bench_rpc_floor SOCKET
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include "api/event_engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 2;
  }
  mallopt(M_ARENA_MAX, 1);
  api::LazyEventEngine::InstallAsDefault();
  grpc_init();
  auto channel = grpc::CreateChannel(std::string("unix:") + argv[1], grpc::InsecureChannelCredentials());
  grpc::ClientContext context;
  grpc::Slice empty;
  grpc::ByteBuffer request(&empty, 1);
  grpc::ByteBuffer response;
  grpc::Status status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      channel.get(), grpc::internal::RpcMethod("/API/GetNodes", grpc::internal::RpcMethod::NORMAL_RPC), &context,
      request, &response);
  if (!status.ok()) {
    std::fprintf(stderr, "GetNodes: %s\n", status.error_message().c_str());
    _exit(1);
  }
  std::printf("%zu bytes\n", response.Length());
  std::fflush(stdout);
  _exit(0);
}
