// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The actions of the command tree: what each runnable command does, named
// here and bound to the tree above it (commands/actions.h), so that the
// command tree links none of the libraries the actions use. Commands whose
// behaviour needs nothing but the tree itself (version, completion, the
// manual page) carry their Run instead.
#pragma once

namespace commands {

enum class Action {
  apply,
  backup,
  restore,
  recover,
  setup,
  setupGen,
  supportDump,
  supportConfigs,
  supportServices,
  supportTasks,
  supportRemoveConfig,
  getACMECerts,
  getNodes,
  deleteNode,
  getTLSCerts,
  createTLSCert,
  deleteTLSCert,
  getStaticConfig,
};

}  // namespace commands
