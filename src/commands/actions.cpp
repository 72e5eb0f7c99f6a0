// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "commands/actions.h"

#include "base/deferred_init.h"
#include "commands/grpc_logs.h"
#include "commands/recover.h"
#include "commands/setup.h"

// A new Action without its case here fails the build.
#pragma GCC diagnostic error "-Wswitch"

namespace commands {
namespace {

// Dispatches a command's Action to the function that carries it out. Run first makes sure the
// deferred initialisers have run, then silences the RPC library's logging, and then picks the case
// for the action. Each case goes through `on`, which fetches the command's option record as the
// type named there and hands it to the function, whose error is returned unchanged.
template <class T, class Fn>
base::Error on(cli::Command& cmd, Fn run) {
  T* record = cmd.Record<T>();
  // Reached when the type named in the case does not fit the command's record; the action is then
  // not called.
  if (record == nullptr) return base::Errorf("command {} has no option record of type {}", cmd.Name, T::TypeName);
  return run(*record);
}

// What every action expects of the libraries, set once before the first.
void prepareLibraries() {
  // The initialiser of a function-local static runs once, even with concurrent callers, so later
  // calls do nothing.
  [[maybe_unused]] static const bool done = [] {
    DisableGRPCLogs();
    return true;
  }();
}

}  // namespace

base::Error Run(Action action, cli::Command& cmd) {
  // Must stay ahead of prepareLibraries, which already calls into the RPC library.
  if (!base::DeferredInitializersRan()) {
    return base::Errorf("command {} runs before the initialisation of its libraries", cmd.Name);
  }
  prepareLibraries();
  switch (action) {
    case Action::apply: return on<applyConfig>(cmd, RunApply);
    case Action::backup: return on<backupConfig>(cmd, RunBackup);
    case Action::restore: return on<restoreConfig>(cmd, RunRestore);
    case Action::recover:
      // RunRecover takes two strings instead of a record, so the lambda unpacks them.
      return on<recoverConfig>(
          cmd, [](const recoverConfig& c) { return RunRecover(c.Connection.Cluster, c.Connection.Socket); });
    case Action::setup: return on<setup::setupConfig>(cmd, setup::RunSetup);
    case Action::setupGen: return on<setup::genConfig>(cmd, setup::RunGenerate);
    case Action::supportDump: return on<supportDumpConfig>(cmd, RunSupportDump);
    case Action::supportConfigs: return on<listingConfig>(cmd, RunSupportConfigs);
    case Action::supportServices: return on<listingConfig>(cmd, RunSupportServices);
    case Action::supportTasks: return on<listingConfig>(cmd, RunSupportTasks);
    case Action::supportRemoveConfig: return on<removeConfigConfig>(cmd, RunSupportRemoveConfig);
    case Action::getACMECerts: return on<resource::getACMECertsConfig>(cmd, resource::RunGetACMECerts);
    case Action::getNodes: return on<resource::getNodesConfig>(cmd, resource::RunGetNodes);
    case Action::deleteNode: return on<resource::deleteNodeConfig>(cmd, resource::RunDeleteNode);
    case Action::getTLSCerts: return on<resource::getTLSCertsConfig>(cmd, resource::RunGetTLSCerts);
    case Action::createTLSCert: return on<resource::createTLSCertConfig>(cmd, resource::RunCreateTLSCert);
    case Action::deleteTLSCert: return on<resource::deleteTLSCertConfig>(cmd, resource::RunDeleteTLSCert);
    case Action::getStaticConfig: return on<resource::getStaticConfigConfig>(cmd, resource::RunGetStaticConfig);
  }
  // Every case returns, so only a value outside the enumerators gets here. A default label instead
  // would silence the -Wswitch error for a missing case.
  return base::Errorf("command {} has no action", cmd.Name);
}

}  // namespace commands
