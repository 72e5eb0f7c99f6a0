// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The command tree: named commands, the loaders that fill a command's option
// record, and the dispatch of the process arguments to exactly one command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "reflect/type.h"

namespace cli {

class Command;

// Fills a command's option record from one source (flags, environment).
class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  // True when the record is complete and no further loader is to be tried.
  virtual base::Result<bool> Load(const std::vector<std::string>& args, Command& cmd) = 0;
};

using Loaders = std::vector<std::shared_ptr<ResourceLoader>>;
using Args = std::vector<std::string>;

class Command {
 public:
  std::string Name;
  std::string Description;
  // The option record the loaders fill before Run: its type and address.
  reflect::Value Configuration;
  // Fill the option record, tried in order before Run.
  cli::Loaders Loaders;
  std::function<base::Error(const Args&)> Run;
  std::function<base::Error(base::Writer&, const Command&)> CustomHelpFunc;
  bool Hidden = false;
  bool AllowArg = false;
  // Help words are handed to Run like any other argument instead of printing
  // the help (the completion entry point receives whole command lines).
  bool HelpWordsAsArgs = false;
  // What the command does, when that lives above the command tree's library
  // and is bound to the tree after it is built: a key that the binding layer
  // defines. kNoAction when Run is set with the command.
  static constexpr int kNoAction = -1;
  int Action = kNoAction;

  // Makes `record` this command's option record; the command keeps it alive.
  template <class T>
  std::shared_ptr<T> Configure(std::shared_ptr<T> record) {
    Configuration = reflect::ValueOf(*record);
    ownedConfiguration_ = record;
    return record;
  }

  // The option record, when it is a T; null otherwise.
  template <class T>
  T* Record() const {
    return Configuration.type == &reflect::TypeOf<T>() ? static_cast<T*>(Configuration.address) : nullptr;
  }

  base::Error AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& SubCommands() const { return subCommands_; }

  base::Error PrintHelp(base::Writer& out) const;

 private:
  std::vector<std::unique_ptr<Command>> subCommands_;
  std::shared_ptr<void> ownedConfiguration_;
};

// Runs the command named by the process arguments (program path first).
base::Error Execute(Command& root, const Args& processArgs);

bool IsFlag(const std::string& s);
bool IsHelp(const Args& args);
bool ContainsCommand(const std::vector<std::unique_ptr<Command>>& commands, const std::string& name);

}  // namespace cli
