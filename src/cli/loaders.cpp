// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/loaders.h"

#include <unistd.h>

#include "config/env.h"
#include "config/flag.h"

namespace cli {
namespace {

constexpr std::string_view kEnvPrefix = "VELMORA_";

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  // The environment is an array of "NAME=value" strings ended by a null pointer, and `environ`
  // itself can be null after clearenv().
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace

base::Result<bool> FlagLoader::Load(const Args& args, Command& cmd) {
  // False passes the turn to the next loader.
  if (args.empty()) return false;
  if (base::Error err = config::flag::Decode(args, cmd.Configuration)) {
    return base::Fail(base::Errorf("failed to decode configuration from flags: {}", err));
  }
  return true;
}

base::Result<bool> EnvLoader::Load(const Args&, Command& cmd) {
  std::vector<std::string> selected =
      config::env::FindPrefixedEnvVars(processEnvironment(), kEnvPrefix, cmd.Configuration);
  // With no matching variable the record stays untouched, and false tells run() that this source
  // supplied nothing.
  if (selected.empty()) return false;
  if (base::Error err = config::env::Decode(selected, kEnvPrefix, cmd.Configuration)) {
    return base::Fail(base::Errorf("failed to decode configuration from environment variables: {} ", err));
  }
  return true;
}

// The order sets the precedence: run() stops at the first loader that returns true, so flags that
// decode keep the environment from being read at all.
Loaders DefaultLoaders() { return {std::make_shared<FlagLoader>(), std::make_shared<EnvLoader>()}; }

}  // namespace cli
