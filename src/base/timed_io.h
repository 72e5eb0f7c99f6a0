// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A time limit on one step of a connection, for code that otherwise uses
// blocking Asio calls, and the one way a loop is handed to a thread that
// runs it for good.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace base {

namespace detail {

// Marks a loop that a thread of its own runs (base::RunOnThread).
class LoopRunner final : public boost::asio::execution_context::service {
 public:
  using key_type = LoopRunner;
  static inline boost::asio::execution_context::id id;
  explicit LoopRunner(boost::asio::execution_context& context) : service(context) {}
  std::atomic<bool> running{false};

 private:
  void shutdown() override {}
};

inline bool RunByAThread(boost::asio::io_context& io) {
  return boost::asio::has_service<LoopRunner>(io) && boost::asio::use_service<LoopRunner>(io).running;
}

}  // namespace detail

// Runs one asynchronous operation on `io` until it completes or `limit`
// passes; `io` is left ready to run again. `initiate` starts the operation
// with the handler it is given; on expiry `cancel` is called (it closes the
// connection) and the result is asio::error::timed_out. A loop that a thread
// runs (RunOnThread) is refused with asio::error::already_started, as the two
// would take each other's work.
template <class Initiate, class Cancel>
[[nodiscard]] boost::system::error_code RunWithin(boost::asio::io_context& io, std::chrono::nanoseconds limit,
                                                  Initiate&& initiate, Cancel&& cancel) {
  if (detail::RunByAThread(io)) return boost::asio::error::already_started;
  boost::system::error_code result;
  bool done = false, timerDone = false, expired = false;
  boost::asio::steady_timer timer(io, std::chrono::duration_cast<boost::asio::steady_timer::duration>(limit));
  timer.async_wait([&](const boost::system::error_code& e) {
    timerDone = true;
    if (!e && !done) {
      expired = true;
      cancel();
    }
  });
  initiate([&](const boost::system::error_code& e, auto&&...) {
    result = e;
    done = true;
    timer.cancel();
  });
  io.restart();
  while (!(done && timerDone)) {
    if (io.run_one() == 0) break;
  }
  // Running out of work stopped the context; later users (a thread that runs
  // it for good) expect it ready.
  io.restart();
  if (expired) return boost::asio::error::timed_out;
  return result;
}

// Starts a thread that runs `io` until it runs out of work or is stopped;
// from then on RunWithin refuses `io`.
inline std::thread RunOnThread(boost::asio::io_context& io) {
  boost::asio::use_service<detail::LoopRunner>(io).running = true;
  return std::thread([&io] { io.run(); });
}

}  // namespace base
