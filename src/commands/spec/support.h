// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The option records of `support-dump` and the hidden `support` listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/spec/options.h"

namespace commands {

// Each record embeds the cluster connection options and adds one option of its own. The embedded
// flag places the connection's fields level with that option, so their names carry no Connection
// segment. The command builders preset the values, and the Run functions connect with Connection
// before they use the rest.
struct supportDumpConfig {
  clusterOptions Connection;
  // Not the final file name: the dump passes it through UniquePath with the suffix .tar.gz before
  // writing.
  std::string Output;

  static constexpr std::string_view TypeName = "main.supportDumpConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = supportDumpConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Output, R"(description:"Path of the archive to create" complete:"file")"));
  }
};

// The options of the configs, services and tasks listings.
struct listingConfig {
  clusterOptions Connection;
  std::string Format;

  static constexpr std::string_view TypeName = "support.listingConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = listingConfig;
    // The ~ delimiter keeps the parenthesis and quote that end the description from closing the
    // raw string.
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml | text)")~"));
  }
};

struct removeConfigConfig {
  clusterOptions Connection;
  std::string ID;

  static constexpr std::string_view TypeName = "support.removeConfigConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = removeConfigConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(ID, R"(description:"The ID of the config to remove")"));
  }
};

}  // namespace commands
