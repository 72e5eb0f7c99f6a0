// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The client side of the mutual TLS between velctl and a cluster's controller.
#pragma once

#include <string>

#include <grpcpp/security/credentials.h>

#include "base/error.h"

namespace cluster {
struct TLSConfig;
}

namespace api {

// Transport settings that present the cluster file's certificate and trust
// the cluster's authorities only, never the system's. The caller dials with
// grpc::SslCredentials of them and sets the controller's name
// ("server." + the cluster's name) as the SSL target name override, so that
// the peer's names are checked against it whatever address was dialled.
// Fails as tls::LoadMaterial does.
base::Result<grpc::SslCredentialsOptions> ClientTLSOptions(const cluster::TLSConfig& material);

}  // namespace api
