// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The option record of `apply`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/spec/options.h"

namespace commands {

// Carries what `apply` is given, the shared connection options and one file path; Fields() lists
// both with their tags, and NewCommand creates the record and fills in the default cluster.
struct applyConfig {
  clusterOptions Connection;
  std::string File;

  static constexpr std::string_view TypeName = "main.applyConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = applyConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(File, R"(description:"Path to the configuration file" complete:"file")"));
  }
};

}  // namespace commands
