// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Output streams that commands and printers write to: a file stream or a
// string, so that printers can be tested without a terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view text) = 0;
};

class FileWriter final : public Writer {
 public:
  explicit FileWriter(std::FILE* stream) : stream_(stream) {}
  Error Write(std::string_view text) override;

 private:
  std::FILE* stream_;
};

class StringWriter final : public Writer {
 public:
  Error Write(std::string_view text) override {
    text_ += text;
    return {};
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

FileWriter& Stdout();
FileWriter& Stderr();

}  // namespace base
