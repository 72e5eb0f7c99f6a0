// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/command.h"

#include "base/gotext.h"
#include "cli/help.h"

namespace cli {
namespace {

// `from` must not exceed the size of `args`; callers check the size first.
Args tail(const Args& args, size_t from) { return Args(args.begin() + static_cast<long>(from), args.end()); }

base::Error run(Command& cmd, const Args& args) {
  // Dispatch has already removed the command names, so a plain first word here names no
  // sub-command. It is rejected unless the command takes arguments; a failure to print the help is
  // dropped in favour of this error.
  if (!args.empty() && !IsFlag(args[0]) && !cmd.AllowArg) {
    (void)cmd.PrintHelp(base::Stdout());
    return base::Errorf("command not found: {}", args[0]);
  }
  // A help word counts at any position, and it is looked for before the loaders run, so they never
  // have to decode it.
  if (!cmd.HelpWordsAsArgs && IsHelp(args)) return cmd.PrintHelp(base::Stdout());
  if (!cmd.Run) {
    (void)cmd.PrintHelp(base::Stdout());
    return base::Errorf("command {} is not runnable", cmd.Name);
  }
  // The first loader that returns true ends the loop, and an error keeps Run from being called. If
  // every loader returns false, Run still goes ahead with the record as it stands.
  if (cmd.Configuration) {
    for (const auto& loader : cmd.Loaders) {
      base::Result<bool> done = loader->Load(args, cmd);
      if (!done) return done.error();
      if (*done) break;
    }
  }
  return cmd.Run(args);
}

// Runs `cmd`; a failure is wrapped once with the name the user knows it by.
base::Error runNamed(Command& cmd, const Args& args, std::string_view name) {
  base::Error err = run(cmd, args);
  if (err) return base::Errorf("command {} error: {}", name, err);
  return {};
}

// Below the root, args[0] is only a placeholder for the previous word and args[1] is this
// command's own name. With root "x", {"x", "get", "pod"} goes to `get` unchanged; if `pod` is its
// child, that receives {"get", "pod"} and runs with no arguments.
base::Error execute(Command& cmd, const Args& args, bool root) {
  if (args.size() <= 1) return runNamed(cmd, {}, args.empty() ? std::string() : args[0]);
  // Flags or an unknown word right after the program belong to the root itself; run() then decides
  // whether a plain word is acceptable.
  if (root && args[1] != cmd.Name && !ContainsCommand(cmd.SubCommands(), args[1])) {
    return runNamed(cmd, tail(args, 1), base::PathBase(args[0]));
  }
  // The command's own name not followed by a child's name ends the descent, and the words after it
  // become the arguments.
  if (args[1] == cmd.Name && (args.size() == 2 || !ContainsCommand(cmd.SubCommands(), args[2]))) {
    return runNamed(cmd, tail(args, 2), cmd.Name);
  }
  if (!cmd.SubCommands().empty()) {
    for (const auto& sub : cmd.SubCommands()) {
      if (args[1] == sub->Name) return execute(*sub, args, false);
      if (args.size() >= 3 && args[2] == sub->Name) return execute(*sub, tail(args, 1), false);
    }
    return base::Errorf("command not found: {}", base::FormatList(args));
  }
  return runNamed(cmd, tail(args, 1), cmd.Name);
}

}  // namespace

base::Error Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child) return {};
  // Dispatch tells a command from its children by comparing names, so a child named like its
  // parent could not be told apart from it.
  if (child->Name == Name) {
    return base::Errorf("child command cannot have the same name as their parent: {}", child->Name);
  }
  subCommands_.push_back(std::move(child));
  return {};
}

base::Error Command::PrintHelp(base::Writer& out) const {
  if (CustomHelpFunc) return CustomHelpFunc(out, *this);
  return help::PrintHelp(out, *this);
}

base::Error Execute(Command& root, const Args& processArgs) { return execute(root, processArgs, true); }

bool IsFlag(const std::string& s) { return !s.empty() && s[0] == '-'; }

bool IsHelp(const Args& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-help" || a == "-h") return true;
  }
  return false;
}

bool ContainsCommand(const std::vector<std::unique_ptr<Command>>& commands, const std::string& name) {
  for (const auto& c : commands) {
    if (c->Name == name) return true;
  }
  return false;
}

}  // namespace cli
