// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/writer.h"

#include <cerrno>
#include <cstring>

namespace base {

Error FileWriter::Write(std::string_view text) {
  // Stdio may hold the text in its buffer and report no failure until that is flushed, so flushing
  // after every write ties an error to the text that caused it.
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() || std::fflush(stream_) != 0) {
    return Error::New(std::string("unable to write output: ") + std::strerror(errno));
  }
  return {};
}

FileWriter& Stdout() {
  static FileWriter w(stdout);
  return w;
}

FileWriter& Stderr() {
  static FileWriter w(stderr);
  return w;
}

}  // namespace base
