// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Pieces shared by the option records of the commands that reach a cluster.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "commands/spec/action.h"
#include "reflect/type.h"

namespace commands {

// The connection options of every command that talks to a cluster.
struct clusterOptions {
  std::string Cluster;
  std::string Socket;

  static constexpr std::string_view TypeName = "cmd.clusterOptions";
  static std::vector<reflect::Field> Fields() {
    using Self = clusterOptions;
    return reflect::FieldList<Self>(VELCTL_FIELD(Cluster, R"(description:"Name of the cluster" complete:"cluster")"),
                                    VELCTL_FIELD(Socket, R"(description:"Path to the socket" complete:"file")"));
  }
};

inline constexpr std::string_view kDefaultCluster = "default";

// A command of this name and description whose option record is a fresh T
// prepared by `init`; Run is bound from `action` (commands/actions.h).
template <class T, class Init>
std::unique_ptr<cli::Command> NewCommand(std::string name, std::string description, const cli::Loaders& loaders,
                                         Init init, Action action) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Name = std::move(name);
  cmd->Description = std::move(description);
  cmd->Loaders = loaders;
  auto record = cmd->Configure(std::make_shared<T>());
  init(*record);
  cmd->Action = static_cast<int>(action);
  return cmd;
}

// A hidden command without an option record: it reads its arguments itself.
inline std::unique_ptr<cli::Command> NewHiddenCommand(std::string name, std::string description,
                                                      const cli::Loaders& loaders,
                                                      std::function<base::Error(const cli::Args&)> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Name = std::move(name);
  cmd->Description = std::move(description);
  cmd->Loaders = loaders;
  cmd->Hidden = true;
  cmd->AllowArg = true;
  cmd->Run = std::move(run);
  return cmd;
}

}  // namespace commands
