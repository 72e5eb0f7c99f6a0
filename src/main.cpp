// velctl: runs one command and exits 0, or prints one error line and exits 1.
#include <string>
#include <string_view>
#include <vector>

#include "base/deferred_init.h"
#include "base/interrupt.h"
#include "base/terminal.h"
#include "base/writer.h"
#include "cli/loaders.h"
#include "commands/commands.h"
#include "commands/grpc_logs.h"

namespace {

// Every command but `version` and the hidden ones that read only the command
// tree works with the libraries whose initialisers are held back from
// start-up; they run just before such a command does. Such a command may write
// files and starts threads: interrupts are taken over first, so that every
// thread starts with them blocked.
bool needsLibraries(std::string_view name) {
  return name != "version" && name != "completion" && name != "__complete" && name != "man";
}

void initializeLibrariesBeforeRun(cli::Command& cmd, int argc, char** argv) {
  for (const auto& child : cmd.SubCommands()) {
    if (child->Run && needsLibraries(child->Name)) {
      child->Run = [run = std::move(child->Run), argc, argv](const cli::Args& args) {
        base::HandleInterrupts();
        base::RunDeferredInitializers(argc, argv);
        return run(args);
      };
    }
    initializeLibrariesBeforeRun(*child, argc, argv);
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::term::Init();
  cli::Loaders loaders = cli::DefaultLoaders();
  commands::DisableGRPCLogs();
  // The tree lives until the process exits; freeing it first would only cost time.
  static cli::Command* const root = commands::NewRootCmd(loaders).release();
  initializeLibrariesBeforeRun(*root, argc, argv);
  base::Error err = cli::Execute(*root, std::vector<std::string>(argv, argv + argc));
  if (!err) return 0;
  // A key typed where it does not belong (a mistyped flag, a stray argument)
  // is quoted by the message that rejects it; it is never shown.
  std::string message = base::term::EscapeControls(base::term::RedactPrivateKeys(err.Message()));
  // Nothing is left to report a failed write of the error line to.
  static_cast<void>(base::Stderr().Write("velctl encountered an error: " + base::term::Failure(message) + "\n"));
  return 1;
}
