// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `setup` and `setup gen`: the steps the two commands are made of.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/spec/setup.h"
#include "docker/client.h"
#include "templates/renderer.h"

namespace commands::setup {

// The whole `setup` command: keys and certificates, the bundle and the
// cluster configuration file.
base::Error RunSetup(setupConfig& config);

// Writes the installation bundle (a ZIP of the four PEM texts), owner-only,
// through a temporary file renamed into place.
base::Error StoreBundle(const std::string& path, std::string_view caCert, std::string_view caKey,
                        std::string_view serverCert, std::string_view serverKey);

// The whole `setup gen` command: the platform files on standard output.
base::Error RunGenerate(genConfig& config);

// The renderer over the built-in templates of a platform.
base::Result<std::unique_ptr<templates::Renderer>> ResolvePlatformTemplate(std::string_view platform);

// The IDs of the Swarm nodes of a role, in the daemon's order.
base::Result<docker::NodeIDs> GetSwarmNodeIDs(std::string_view role);

// Splits at every ",", keeping blanks and empty pieces; at most `most`
// pieces are cut out (the rest of the text is left alone).
std::vector<std::string> SplitList(std::string_view text, size_t most = SIZE_MAX);

}  // namespace commands::setup
