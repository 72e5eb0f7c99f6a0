// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Starts the local controller (velmora-devcontroller) for a test and stops it
// at the end, so that every test folder launches it the same way.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// A running velmora-devcontroller at `program` with `args`. The constructor
// returns once the controller has printed its "listening on" line, and throws
// when it exits or stays silent for 20 seconds instead.
class DevController {
 public:
  DevController(const std::string& program, const std::vector<std::string>& args);

  // What the controller announced: "unix:/path", "127.0.0.1:port" or "[::1]:port".
  const std::string& Address() const { return address_; }
  // The TCP port of Address().
  int Port() const;

  // Stops the controller (SIGTERM) and waits for it; stopping twice does nothing.
  void Stop() { program_.Stop(); }

 private:
  BackgroundProgram program_;
  std::string address_;
};

}  // namespace testsupport
