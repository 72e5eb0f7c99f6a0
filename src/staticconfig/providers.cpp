// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/providers.h"

namespace staticconfig {

namespace docker {

// These assignments are unconditional, so run this before loaded settings are applied, or it
// overwrites them. Fields not named here, such as SwarmMode and TLS, keep the values they had.
void Provider::SetDefaults() {
  Watch = true;
  ExposedByDefault = true;
  Endpoint = "unix:///var/run/docker.sock";
  SwarmModeRefreshSeconds = base::ConfigDuration{15 * base::kSecond};
  DefaultRule = kDefaultRule;
}

}  // namespace docker

namespace file {

void Provider::SetDefaults() {
  Watch = true;
}

}  // namespace file

namespace marathon {

void Provider::SetDefaults() {
  Watch = true;
  Endpoint = "http://127.0.0.1:8080";
  ExposedByDefault = true;
  DialerTimeout = base::ConfigDuration{5 * base::kSecond};
  ResponseHeaderTimeout = base::ConfigDuration{60 * base::kSecond};
  TLSHandshakeTimeout = base::ConfigDuration{5 * base::kSecond};
  KeepAlive = base::ConfigDuration{10 * base::kSecond};
  DefaultRule = kDefaultRule;
}

}  // namespace marathon

namespace rancher {

void Provider::SetDefaults() {
  Watch = true;
  ExposedByDefault = true;
  EnableServiceHealthFilter = true;
  RefreshSeconds = 15;
  DefaultRule = kDefaultRule;
  Prefix = "latest";
}

}  // namespace rancher

namespace consulcatalog {

void EndpointConfig::SetDefaults() {
  // The address carries its own http scheme, and Scheme is left as it was.
  Address = "http://127.0.0.1:8500";
}

void Provider::SetDefaults() {
  // make_unique value-initializes the endpoint, so its TLS and HTTPAuth pointers start out null.
  // An Endpoint that was set earlier is destroyed here together with everything it holds,
  // including a custom address.
  Endpoint = std::make_unique<EndpointConfig>();
  Endpoint->SetDefaults();
  RefreshInterval = base::ConfigDuration{15 * base::kSecond};
  Prefix = "korvane";
  ExposedByDefault = true;
  DefaultRule = kDefaultRule;
}

}  // namespace consulcatalog

}  // namespace staticconfig
