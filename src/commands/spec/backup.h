// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The option records of `backup`, `restore` and `recover`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/spec/options.h"

namespace commands {

// Declares what the three stored-state commands accept. Each record starts with the shared
// connection options and lists its members in Fields(), which pairs them with the description and
// completion hint; a new member needs an entry there as well. Defaults are not set here but by the
// constructors in backup.cpp.
struct backupConfig {
  clusterOptions Connection;
  std::string Output;
  std::string ArchiveType;

  static constexpr std::string_view TypeName = "main.backupConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = backupConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
        VELCTL_FIELD(Output, R"(description:"Path of the archive to create" complete:"file")"),
        VELCTL_FIELD(ArchiveType, R"(description:"Type of the archive to create" complete:"tar|zip")"));
  }
};

struct restoreConfig {
  clusterOptions Connection;
  std::string Backup;
  // Has no initializer, yet starts false: NewCommand creates the record with make_shared<T>(),
  // which value-initializes it. A plain local restoreConfig would hold an indeterminate value
  // here.
  bool Force;

  static constexpr std::string_view TypeName = "main.restoreConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = restoreConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded),
                                    VELCTL_FIELD(Backup, R"(description:"Path of the archive" complete:"file")"),
                                    VELCTL_FIELD(Force, R"(description:"Force cluster restoration")"));
  }
};

struct recoverConfig {
  clusterOptions Connection;

  static constexpr std::string_view TypeName = "main.recoverConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = recoverConfig;
    return reflect::FieldList<Self>(VELCTL_FIELD(Connection, "", reflect::FieldFlags::embedded));
  }
};

}  // namespace commands
