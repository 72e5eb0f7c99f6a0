// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/configuration.h"

namespace staticconfig::types {

void HostResolverConfig::SetDefaults() {
  ResolvConfig = "/etc/resolv.conf";
  ResolvDepth = 5;
}

}  // namespace staticconfig::types
