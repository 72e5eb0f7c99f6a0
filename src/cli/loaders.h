// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The two loaders every command receives: command-line flags first, then the
// VELMORA_-prefixed environment (consulted only when no argument is given).
#pragma once

#include "cli/command.h"

namespace cli {

class FlagLoader final : public ResourceLoader {
 public:
  base::Result<bool> Load(const Args& args, Command& cmd) override;
};

class EnvLoader final : public ResourceLoader {
 public:
  base::Result<bool> Load(const Args& args, Command& cmd) override;
};

// [Flag, Env]
Loaders DefaultLoaders();

}  // namespace cli
