// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velctl: runs one command and exits 0, or prints one error line and exits 1.
#include <string>
#include <vector>

#include "base/deferred_init.h"
#include "base/interrupt.h"
#include "base/terminal.h"
#include "base/writer.h"
#include "cli/loaders.h"
#include "commands/actions.h"
#include "commands/spec/commands.h"

namespace {

// Binds the action of every command that names one. The actions work with the
// libraries whose initialisers are held back from start-up; those run just
// before an action does, and nothing of theirs runs earlier: help output and
// the commands that carry their own Run (version, completion, the manual
// page) never run them. An action may write files and starts threads:
// interrupts are taken over first, so that every thread starts with them
// blocked.
void bindActions(cli::Command& cmd, int argc, char** argv) {
  for (const auto& child : cmd.SubCommands()) {
    if (child->Action != cli::Command::kNoAction) {
      child->Run = [&bound = *child, argc, argv](const cli::Args&) {
        base::HandleInterrupts();
        base::RunDeferredInitializers(argc, argv);
        return commands::Run(static_cast<commands::Action>(bound.Action), bound);
      };
    }
    bindActions(*child, argc, argv);
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::term::Init();
  cli::Loaders loaders = cli::DefaultLoaders();
  // The tree lives until the process exits; freeing it first would only cost time.
  static cli::Command* const root = commands::NewRootCmd(loaders).release();
  bindActions(*root, argc, argv);
  base::Error err = cli::Execute(*root, std::vector<std::string>(argv, argv + argc));
  if (!err) return 0;
  // A key typed where it does not belong (a mistyped flag, a stray argument)
  // is quoted by the message that rejects it; it is never shown.
  std::string message = base::term::EscapeControls(base::term::RedactPrivateKeys(err.Message()));
  // Nothing is left to report a failed write of the error line to.
  static_cast<void>(base::Stderr().Write("velctl encountered an error: " + base::term::Failure(message) + "\n"));
  return 1;
}
