// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The event engine that the client makes the RPC library's default.
#include <chrono>
#include <future>
#include <thread>

#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "api/event_engine.h"

namespace {

using namespace std::chrono_literals;

TEST(LazyEventEngine, MakesTheLibrarysEngineOnTheFirstWorkAndHandsItEverything) {
  // The library asks its engine for work only once it is initialised; its
  // own engine needs that too. It stays initialised: releasing it would wait
  // for the engine's threads.
  grpc_init();
  api::LazyEventEngine engine;
  EXPECT_FALSE(engine.IsWorkerThread());
  EXPECT_FALSE(engine.Started()) << "asking whether a thread is a worker must not start workers";

  std::promise<std::thread::id> ranOn;
  engine.RunAfter(1ms, [&] { ranOn.set_value(std::this_thread::get_id()); });
  EXPECT_TRUE(engine.Started());
  auto ran = ranOn.get_future();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_NE(ran.get(), std::this_thread::get_id()) << "the task ran on the caller's thread";

  bool cancelledRan = false;
  auto handle = engine.RunAfter(1h, [&] { cancelledRan = true; });
  EXPECT_TRUE(engine.Cancel(handle));
  EXPECT_FALSE(cancelledRan);
}

}  // namespace
