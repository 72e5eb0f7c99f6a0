// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "support/devcontroller.h"

#include <stdexcept>

namespace testsupport {
namespace {

std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

DevController::DevController(const std::string& program, const std::vector<std::string>& args)
    : program_(commandLine(program, args)) {
  const std::string prefix = "listening on ";
  if (!program_.FirstLine().starts_with(prefix)) {
    program_.Stop();
    throw std::runtime_error("devcontroller did not start: " + program_.FirstLine());
  }
  address_ = program_.FirstLine().substr(prefix.size());
}

// Searches from the right because an IPv6 host has colons too: "[::1]:8080" gives 8080. For
// "unix:/path" no number follows the colon, so std::stoi throws.
int DevController::Port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }

}  // namespace testsupport
