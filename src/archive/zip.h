// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// ZIP reader and writer behind the archive interface. Entries are deflated
// on writing; the reader gives random access by name and enumerates entries
// in directory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/libarchive_util.h"

namespace archive::zip {

class Reader final : public archive::Reader {
 public:
  // Parses the directory of `content`; fails when it is not a ZIP archive.
  // Entries larger than `maxEntrySize` are refused when read.
  static base::Result<std::unique_ptr<Reader>> Open(std::string_view content, uint64_t maxEntrySize);

  base::Error Close() override;
  base::Result<std::string> ReadFile(std::string_view name) override;
  base::Result<Entry> ReadNext() override;

 private:
  Reader(std::string_view content, uint64_t maxEntrySize) : content_(content), maxEntrySize_(maxEntrySize) {}

  base::Error openCursor();
  // Positions the cursor on entry `index` (reading its header) so that its
  // data can be read next.
  base::Result<libarchive::archive_entry*> seek(size_t index);
  base::Result<std::string> readEntry(size_t index);

  std::string_view content_;
  uint64_t maxEntrySize_;
  // The codec reads forward; `zr` is a cursor over the archive, reopened
  // from the first entry when an earlier entry or a failed one is wanted.
  detail::ReadHandle zr_;
  size_t cursor_ = 0;               // index of the entry whose header `zr_` reads next
  std::vector<std::string> names_;  // entry names in directory order
  int64_t rIdx_ = 0;
  bool closed_ = false;
};

class Writer final : public archive::Writer {
 public:
  explicit Writer(base::Writer& destination) : zw_(destination) {}

  base::Error Open();
  base::Error AddFile(std::string_view name, std::string_view content) override;
  base::Error Close() override;

 private:
  detail::WriteHandle zw_;
};

}  // namespace archive::zip
