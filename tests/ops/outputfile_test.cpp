// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Naming of output files.
#include <gtest/gtest.h>

#include <regex>

#include "commands/outputfile.h"

namespace {

// Checks how UniquePath turns a requested path and an extension into a file name. The extension is
// matched case-sensitively, with or without its leading dot, and added when missing; the path is
// tidied, so ./out//b/../c gives out/c.zip, while ~ stays as typed.
TEST(UniquePath, AddsTheExtensionOnce) {
  struct Case {
    std::string path, extension, want;
  } cases[] = {
      {"velmora-backup", "tar", "velmora-backup.tar"},
      {"nightly.tar", "tar", "nightly.tar"},
      {"nightly.zip", "tar", "nightly.zip.tar"},
      {"nightly.TAR", "tar", "nightly.TAR.tar"},
      {"dump.tar.gz", ".tar.gz", "dump.tar.gz"},
      {"dump.tar", ".tar.gz", "dump.tar.tar.gz"},
      {"./out//b/../c", "zip", "out/c.zip"},
      {"/var/backups/x", "tar", "/var/backups/x.tar"},
      {"~/x", "tar", "~/x.tar"},
      {"archive.d/backup", "tar", "archive.d/backup.tar"},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::UniquePath(c.path, c.extension), c.want) << c.path;
}

TEST(UniquePath, NamesAFileAfterTheLocalTimeWhenNoNameIsLeft) {
  // Matches stamps such as 2031-07-09T134502, with month, day and hour held to their ranges.
  // dir/.zip gets one too, because nothing is left of its name once the extension is taken off.
  const std::string stamp = R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3])[0-5]\d[0-5]\d)";
  struct Case {
    std::string path, extension, pattern;
  } cases[] = {
      {"", "tar", stamp + R"(\.tar)"},
      {"backups/", "tar", "backups/" + stamp + R"(\.tar)"},
      {"/tmp/", ".tar.gz", "/tmp/" + stamp + R"(\.tar\.gz)"},
      {"dir/.zip", "zip", "dir/" + stamp + R"(\.zip)"},
  };
  for (const Case& c : cases) {
    std::string got = commands::UniquePath(c.path, c.extension);
    EXPECT_TRUE(std::regex_match(got, std::regex(c.pattern))) << c.path << " gave " << got;
  }
}

}  // namespace
