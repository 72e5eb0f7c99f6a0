// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// TAR (POSIX ustar, uncompressed) reader and writer behind the archive
// interface. The reader walks the stream strictly forward.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/libarchive_util.h"

namespace archive::tar {

class Reader final : public archive::Reader {
 public:
  // An entry holds at most `maxEntrySize` bytes, and never more than the
  // archive itself: TAR stores entries uncompressed (sparse entries, whose
  // holes are not stored, included).
  Reader(std::string_view content, uint64_t maxEntrySize)
      : content_(content), maxEntrySize_(std::min<uint64_t>(maxEntrySize, content.size())) {}

  base::Error Close() override;
  base::Result<std::string> ReadFile(std::string_view name) override;
  base::Result<Entry> ReadNext() override;

 private:
  // The next header, opening the stream on first use; EndOfArchive() at the end.
  base::Result<libarchive::archive_entry*> nextHeader();

  std::string_view content_;
  uint64_t maxEntrySize_;
  detail::ReadHandle tr_;
  bool started_ = false;
};

class Writer final : public archive::Writer {
 public:
  explicit Writer(base::Writer& destination) : tw_(destination) {}

  base::Error Open();
  base::Error AddFile(std::string_view name, std::string_view content) override;
  base::Error Close() override;

 private:
  detail::WriteHandle tw_;
};

}  // namespace archive::tar
