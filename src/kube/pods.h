// Finding the controller pod of a cluster through the API server's pod
// listing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "kube/transport.h"

namespace kube {

// The label selector of a cluster's controller pods.
std::string ControllerSelector(const std::string& cluster);
inline constexpr const char* kRunningSelector = "status.phase=Running";

// Lists the running controller pods of `cluster` in `namespaceName` and
// returns the name of the first one, in the server's order. API errors carry
// the server's status message; an empty list gives "no controller pod found".
base::Result<std::string> FindControllerPod(const Transport& transport, const std::string& namespaceName,
                                            const std::string& cluster);

// The name of the first pod of a pod list (the body of a successful listing
// answer); `url` names the listing in messages.
base::Result<std::string> FirstPodName(std::string_view body, const std::string& url);

}  // namespace kube
