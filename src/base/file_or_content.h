// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A text that names a file when a file-system entry of that name exists, and
// is the content itself otherwise.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class FileOrContent {
 public:
  FileOrContent() = default;
  FileOrContent(std::string text) : text_(std::move(text)) {}  // NOLINT: converts like the text it is

  const std::string& String() const { return text_; }
  // Whether a file-system entry of that name exists (looked up unchanged).
  bool IsPath() const;
  // The whole file's bytes when the entry exists, else the text's own bytes.
  Result<std::string> Read() const;

  friend bool operator==(const FileOrContent&, const FileOrContent&) = default;

 private:
  std::string text_;
};

// The system's text of an error number, as Go spells it ("no such file or directory").
std::string ErrnoText(int err);

// Go's *PathError text: "open NAME: no such file or directory"; ENOENT carries
// ErrorTag::notExist.
Error PathError(std::string_view op, std::string_view path, int err);

// Reads a whole file; a missing file carries ErrorTag::notExist. The message
// reads as Go's: "open NAME: no such file or directory".
Result<std::string> ReadFile(const std::string& path);

}  // namespace base
