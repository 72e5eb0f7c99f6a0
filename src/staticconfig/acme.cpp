// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/acme.h"

namespace staticconfig::acme {

void Configuration::SetDefaults() {
  CAServer = kDefaultCAServer;
  Storage = "acme.json";
  KeyType = "RSA4096";
}

}  // namespace staticconfig::acme
