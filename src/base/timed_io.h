// A time limit on one step of a connection, for code that otherwise uses
// blocking Asio calls.
#pragma once

#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "base/protocol_limit.h"

namespace base {

// Runs one asynchronous operation on `io`, which no other thread runs, until
// it completes or `limit` passes; `io` is left ready to run again. `initiate` starts the operation with the
// handler it is given; on expiry `cancel` is called (it closes or cancels the
// socket) and the result is asio::error::timed_out.
template <class Initiate, class Cancel>
boost::system::error_code RunWithin(boost::asio::io_context& io, std::chrono::nanoseconds limit, Initiate&& initiate,
                                    Cancel&& cancel) {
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

}  // namespace base
