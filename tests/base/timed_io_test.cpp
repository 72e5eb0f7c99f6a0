// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Time limits: their lengths under the tests' divisor, and the one way a
// blocking step runs against one.
#include "base/timed_io.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/executor_work_guard.hpp>

#include "base/limits.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Limit, ProtocolLimitsAloneAreDividedAndKeepTheirFloor) {
  ::setenv("VELCTL_INTERNAL_TIME_DIVISOR", "100", 1);
  EXPECT_EQ(limits::kConnect.Length(), 300ms);
  EXPECT_EQ(limits::kResponseHeader.TimedOut("the response headers"),
            "timed out after 600ms waiting for the response headers");
  EXPECT_EQ(limits::kControllerLookup.Length(), 500ms);  // its floor
  EXPECT_EQ(Limit(5s).Length(), 5s);                      // exactly what was asked
  ::setenv("VELCTL_INTERNAL_TIME_DIVISOR", "x", 1);
  EXPECT_EQ(limits::kConnect.Length(), 30s);
  ::unsetenv("VELCTL_INTERNAL_TIME_DIVISOR");
  EXPECT_EQ(limits::kTlsHandshake.TimedOut("the TLS handshake"), "timed out after 10s waiting for the TLS handshake");
}

TEST(RunWithin, EndsAnOperationAtItsLimitAndLeavesTheLoopReady) {
  boost::asio::io_context io;
  boost::asio::steady_timer never(io, std::chrono::hours(1));
  bool cancelled = false;
  auto ec = RunWithin(
      io, 20ms, [&](auto handler) { never.async_wait(std::move(handler)); },
      [&] {
        cancelled = true;
        never.cancel();
      });
  EXPECT_EQ(ec, boost::asio::error::timed_out);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(io.stopped());

  boost::asio::steady_timer soon(io, 1ms);
  ec = RunWithin(io, 5s, [&](auto handler) { soon.async_wait(std::move(handler)); }, [] {});
  EXPECT_FALSE(ec) << ec.message();
}

// A loop handed to a thread of its own is that thread's: a blocking step run
// on it as well would take the thread's work or lose its own.
TEST(RunWithin, RefusesALoopThatAThreadRuns) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner = RunOnThread(io);
  boost::asio::steady_timer timer(io, 1ms);
  bool started = false;
  const auto ec = RunWithin(
      io, 1s,
      [&](auto handler) {
        started = true;
        timer.async_wait(std::move(handler));
      },
      [] {});
  EXPECT_EQ(ec, boost::asio::error::already_started);
  EXPECT_FALSE(started);
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace base
