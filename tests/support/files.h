// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Whole-file reads and writes, and scratch directories, for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `content` as the whole file, creating missing directories; throws
// std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, std::string_view content);

// A fresh directory under the system's temporary directory, named from
// `prefix`, removed with all it holds when the object goes (owner access is
// given back first, so that a test may leave a locked folder behind). Throws
// std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "velctl-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `content` as the file `name` inside, with `mode`, and returns its path.
  std::string Write(std::string_view name, std::string_view content, unsigned mode = 0644) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
