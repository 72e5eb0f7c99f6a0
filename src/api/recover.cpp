/*
 * Connects to a cluster, makes one Recover call and adds context to its failure; connection errors
 * pass through unprefixed.
 */
#include "api/recover.h"

#include <fmt/format.h>

#include "api/client.h"

namespace api {

base::Error RunRecover(std::string_view cluster, std::string_view socket) {
  auto client = Connect(cluster, socket);
  if (!client) return client.error();

  base::Error err = client->Recover();
  // Comes before the error check, so the connector is closed on both outcomes.
  client->Close();
  if (err) return base::Error::New(fmt::format("unable to recover node: {}", err));
  return {};
}

}  // namespace api
