// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "commands/recover.h"

#include "api/client.h"

namespace commands {

// Connects to the cluster and asks for recovery; a connection error is returned as it is, a failed
// Recover with a prefix.
base::Error RunRecover(std::string_view cluster, std::string_view socket) {
  auto client = api::Connect(cluster, socket);
  if (!client) return client.error();

  base::Error err = client->Recover();
  if (err) return base::Errorf("unable to recover node: {}", err);
  return {};
}

}  // namespace commands
