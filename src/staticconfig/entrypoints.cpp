// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/entrypoints.h"

namespace staticconfig {

void ForwardingTimeouts::SetDefaults() {
  DialTimeout = base::ConfigDuration{30 * base::kSecond};
  IdleConnTimeout = base::ConfigDuration{90 * base::kSecond};
}

void LifeCycle::SetDefaults() {
  GraceTimeOut = base::ConfigDuration{10 * base::kSecond};
}

void RespondingTimeouts::SetDefaults() {
  IdleTimeout = base::ConfigDuration{180 * base::kSecond};
}

// Allocates both parts anew and so discards earlier contents; call it before configured values are
// stored.
void EntryPointsTransport::SetDefaults() {
  LifeCycle = std::make_unique<staticconfig::LifeCycle>();
  LifeCycle->SetDefaults();
  RespondingTimeouts = std::make_unique<staticconfig::RespondingTimeouts>();
  RespondingTimeouts->SetDefaults();
}

void EntryPoint::SetDefaults() {
  Transport = std::make_unique<EntryPointsTransport>();
  Transport->SetDefaults();
  // ForwardedHeaders has no SetDefaults. Value-initialisation by make_unique gives it Insecure
  // false and an empty TrustedIPs. ProxyProtocol and Address are left as they were, so a new entry
  // point has no ProxyProtocol section.
  ForwardedHeaders = std::make_unique<staticconfig::ForwardedHeaders>();
}

}  // namespace staticconfig
