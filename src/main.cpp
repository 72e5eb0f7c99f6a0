// velctl: runs one command and exits 0, or prints one error line and exits 1.
#include <string>
#include <vector>

#include "base/terminal.h"
#include "base/writer.h"
#include "cli/loaders.h"
#include "commands/commands.h"
#include "commands/grpc_logs.h"
#include "commands/kubernetes.h"

int main(int argc, char** argv) {
  term::Init();
  cli::Loaders loaders = cli::DefaultLoaders();
  commands::disableGRPCLogs();
  commands::InstallKubernetesConnector();
  auto root = commands::NewRootCmd(loaders);
  base::Error err = cli::Execute(*root, std::vector<std::string>(argv, argv + argc));
  if (!err) return 0;
  (void)base::Stderr().Write("velctl encountered an error: " + term::Failure(term::EscapeControls(err.Message())) + "\n");
  return 1;
}
