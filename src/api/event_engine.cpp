// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/event_engine.h"

#include <utility>

namespace api {

namespace ee = grpc_event_engine::experimental;

// Puts a forwarding layer in front of gRPC's event engine and builds the real engine on the first
// forwarded request. The forwarding methods go through engine(), which creates the engine once and
// returns the same one from then on. Started and IsWorkerThread read the atomic pointer instead,
// so asking them never causes the engine to be built.
void LazyEventEngine::InstallAsDefault() {
  ee::SetEventEngineFactory([] { return std::make_unique<LazyEventEngine>(); });
}

ee::EventEngine& LazyEventEngine::engine() {
  std::call_once(made_, [this] {
    // The built-in factory makes the library's own engine; every engine made
    // after this one is the library's own too, which is what the first
    // wanted all along.
    ee::EventEngineFactoryReset();
    // With the installed factory still in place, this call would return another LazyEventEngine,
    // not an engine that does the work.
    owned_ = ee::CreateEventEngine();
    // Stored only once owned_ holds the engine. The release pairs with the acquire loads in
    // Started and IsWorkerThread, so a thread that sees a non-null pointer also sees a fully built
    // engine.
    engine_.store(owned_.get(), std::memory_order_release);
  });
  // Reading owned_ without the atomic is fine here: call_once returns only after the lambda has
  // completed, also for threads that lost the race.
  return *owned_;
}

bool LazyEventEngine::Started() const { return engine_.load(std::memory_order_acquire) != nullptr; }

// No engine, no worker threads: the calling thread cannot be one of them.
bool LazyEventEngine::IsWorkerThread() {
  EventEngine* engine = engine_.load(std::memory_order_acquire);
  return engine != nullptr && engine->IsWorkerThread();
}

absl::StatusOr<std::unique_ptr<LazyEventEngine::Listener>> LazyEventEngine::CreateListener(
    Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
    const EndpointConfig& config, std::unique_ptr<MemoryAllocatorFactory> memory_allocator_factory) {
  return engine().CreateListener(std::move(on_accept), std::move(on_shutdown), config,
                                 std::move(memory_allocator_factory));
}

LazyEventEngine::ConnectionHandle LazyEventEngine::Connect(OnConnectCallback on_connect, const ResolvedAddress& addr,
                                                           const EndpointConfig& args,
                                                           MemoryAllocator memory_allocator, Duration timeout) {
  return engine().Connect(std::move(on_connect), addr, args, std::move(memory_allocator), timeout);
}

// The handle needs no translation, because Connect got it from this same engine.
bool LazyEventEngine::CancelConnect(ConnectionHandle handle) { return engine().CancelConnect(handle); }

std::unique_ptr<LazyEventEngine::DNSResolver> LazyEventEngine::GetDNSResolver(
    const DNSResolver::ResolverOptions& options) {
  return engine().GetDNSResolver(options);
}

void LazyEventEngine::Run(Closure* closure) { engine().Run(closure); }

void LazyEventEngine::Run(absl::AnyInvocable<void()> closure) { engine().Run(std::move(closure)); }

LazyEventEngine::TaskHandle LazyEventEngine::RunAfter(Duration when, Closure* closure) {
  return engine().RunAfter(when, closure);
}

LazyEventEngine::TaskHandle LazyEventEngine::RunAfter(Duration when, absl::AnyInvocable<void()> closure) {
  return engine().RunAfter(when, std::move(closure));
}

bool LazyEventEngine::Cancel(TaskHandle handle) { return engine().Cancel(handle); }

}  // namespace api
