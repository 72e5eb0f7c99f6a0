// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// One small interface over the two archive formats velctl exchanges: callers
// name a format by its type word and then add or read whole files by name.
// Archives are read from bytes the caller holds in memory and written to a
// caller-owned byte sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace archive {

// A type word naming an archive format, compared exactly ("tar" or "zip").
using Type = std::string_view;

inline constexpr Type kTar = "tar";  // a plain, uncompressed TAR stream
inline constexpr Type kZip = "zip";  // a ZIP archive, entries deflated

struct Entry {
  std::string name;
  std::string content;
};

class Reader {
 public:
  virtual ~Reader() = default;

  // Drops the reader's hold on the archive; never fails.
  virtual base::Error Close() = 0;
  // The content of the entry named exactly `name`; a missing name gives
  // NotExist(). TAR readers search forward from the current position only.
  virtual base::Result<std::string> ReadFile(std::string_view name) = 0;
  // The next entry in archive order; EndOfArchive() after the last one.
  virtual base::Result<Entry> ReadNext() = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;

  // Appends one entry holding `content` under `name`, stored as given.
  virtual base::Error AddFile(std::string_view name, std::string_view content) = 0;
  // Finishes the archive and flushes it; the destination stays open.
  virtual base::Error Close() = 0;
};

// No limit of the caller's: an entry is bounded by what the format can
// expand the archive's bytes into (TAR: its size; ZIP: deflate's ratio).
inline constexpr uint64_t kNoEntryLimit = UINT64_MAX;

// A reader over `content`, which must outlive the reader: it is never copied.
// An entry larger than `maxEntrySize` bytes is refused while it is read (the
// read fails with EntryTooLarge's text, wrapped like any read failure), so
// that a small archive cannot unpack into an unbounded buffer. ZIP entries
// are read only when stored or deflated; other methods are refused on open.
base::Result<std::unique_ptr<Reader>> NewReader(std::string_view content, Type type,
                                                uint64_t maxEntrySize = kNoEntryLimit);
// A writer streaming to `destination`, which must outlive the writer.
base::Result<std::unique_ptr<Writer>> NewWriter(base::Writer& destination, Type type);

// The end-of-stream indication of ReadNext (tagged endOfArchive, text "EOF").
base::Error EndOfArchive();
// The error of a ReadFile that finds no such entry (tagged notExist, text
// "file does not exist", as a missing file reports it).
base::Error NotExist();

}  // namespace archive
