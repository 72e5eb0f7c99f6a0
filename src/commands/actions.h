// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The actions of the command tree: what each command named by an Action
// (commands/spec/action.h) does. They use the libraries whose initialisers
// are held back from start-up, so they run only once those have run
// (base::RunDeferredInitializers).
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "commands/spec/action.h"
#include "commands/spec/apply.h"
#include "commands/spec/backup.h"
#include "commands/spec/resource.h"
#include "commands/spec/setup.h"
#include "commands/spec/support.h"

namespace commands {

// Runs `action` on the option record of `cmd`. Fails without running it when
// the held-back initialisers have not run or the record is of another type.
base::Error Run(Action action, cli::Command& cmd);

// The actions, each on the option record of its commands.
base::Error RunApply(const applyConfig& options);
base::Error RunBackup(const backupConfig& config);
base::Error RunRestore(const restoreConfig& config);
base::Error RunSupportDump(const supportDumpConfig& options);
base::Error RunSupportConfigs(const listingConfig& options);
base::Error RunSupportServices(const listingConfig& options);
base::Error RunSupportTasks(const listingConfig& options);
base::Error RunSupportRemoveConfig(const removeConfigConfig& options);

namespace resource {
base::Error RunGetACMECerts(const getACMECertsConfig& config);
base::Error RunGetNodes(const getNodesConfig& config);
base::Error RunDeleteNode(const deleteNodeConfig& config);
base::Error RunGetTLSCerts(const getTLSCertsConfig& config);
base::Error RunCreateTLSCert(const createTLSCertConfig& config);
base::Error RunDeleteTLSCert(const deleteTLSCertConfig& config);
base::Error RunGetStaticConfig(const getStaticConfigConfig& options);
}  // namespace resource

}  // namespace commands
