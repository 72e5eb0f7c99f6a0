// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The RPC library's event engine, made only when something first asks it for
// work.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <grpc/event_engine/event_engine.h>

namespace api {

// Stands in for the library's default event engine and makes the real one
// (through the library's built-in factory) on the first request that needs
// it, then hands every request to it. The built-in engine starts a thread pool
// and a timer thread as soon as it exists, yet a plaintext call on a Unix
// socket never asks it for anything: such a call starts none of them.
class LazyEventEngine final : public grpc_event_engine::experimental::EventEngine {
 public:
  using EndpointConfig = grpc_event_engine::experimental::EndpointConfig;
  using MemoryAllocator = grpc_event_engine::experimental::MemoryAllocator;
  using MemoryAllocatorFactory = grpc_event_engine::experimental::MemoryAllocatorFactory;

  // Makes the library's default event engine a LazyEventEngine. Must come
  // before the library starts, so that the library never makes its own first.
  static void InstallAsDefault();

  // Whether the real engine has been made.
  bool Started() const;

  bool IsWorkerThread() override;
  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
      const EndpointConfig& config, std::unique_ptr<MemoryAllocatorFactory> memory_allocator_factory) override;
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress& addr, const EndpointConfig& args,
                           MemoryAllocator memory_allocator, Duration timeout) override;
  bool CancelConnect(ConnectionHandle handle) override;
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions& options) override;
  void Run(Closure* closure) override;
  void Run(absl::AnyInvocable<void()> closure) override;
  TaskHandle RunAfter(Duration when, Closure* closure) override;
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override;
  bool Cancel(TaskHandle handle) override;

 private:
  grpc_event_engine::experimental::EventEngine& engine();

  std::once_flag made_;
  std::unique_ptr<EventEngine> owned_;
  // Set once the engine is made, for readers that must not make it.
  std::atomic<EventEngine*> engine_{nullptr};
};

}  // namespace api
