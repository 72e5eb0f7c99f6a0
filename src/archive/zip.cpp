// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "archive/zip.h"

#include <algorithm>
#include <limits>

#include "base/gotext.h"

namespace archive::zip {

using namespace libarchive;

namespace {

// Deflate cannot expand data by more than about this factor; it bounds the
// space reserved from an entry's declared size.
constexpr uint64_t kMaxDeflateRatio = 1032;

// A buffer in front of the destination, so that small entries do not turn
// into many small writes.
constexpr int kWriteBufferSize = 64 * 1024;

// Whether `content` is a ZIP archive without entries: nothing but the end
// record (and its comment). The codec only looks for an end record behind
// some other data, so it does not recognise this one.
bool isEmptyArchive(std::string_view content) {
  constexpr size_t kEndRecordSize = 22;
  if (content.size() < kEndRecordSize || content.substr(0, 4) != std::string_view("PK\x05\x06", 4)) return false;
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(content[at])) |
           static_cast<size_t>(static_cast<unsigned char>(content[at + 1])) << 8;
  };
  // Disk numbers, entry counts, directory size and offset: all zero.
  for (size_t at = 4; at < 20; at += 2) {
    if (u16(at) != 0) return false;
  }
  return u16(20) == content.size() - kEndRecordSize;
}

// The compression method of the entry whose header `a` has just read, or an
// error when it is neither stored nor deflate. Other methods (bzip2, LZMA,
// XZ, Zstandard, PPMd) compress far better than deflate, so a tiny entry
// could ask for a huge buffer or a huge decoder dictionary; no archive that
// velctl reads needs them. The codec names the method of the current entry
// in its format name, "ZIP <version> (<method>)", taken from the entry's
// local header, which is what the data is decoded by.
base::Error checkMethod(libarchive::archive* a) {
  const char* format = archive_format_name(a);
  std::string_view name = format != nullptr ? format : "";
  size_t open = name.rfind('(');
  std::string_view method = open == std::string_view::npos || !name.ends_with(')')
                                ? std::string_view()
                                : name.substr(open + 1, name.size() - open - 2);
  if (method == "uncompressed" || method == "deflation") return {};
  return base::Errorf("compression method {} is not supported (only stored and deflate are)",
                      method.empty() ? std::string_view("unknown") : method);
}

}  // namespace

base::Result<std::unique_ptr<Reader>> Reader::Open(std::string_view content, uint64_t maxEntrySize) {
  std::unique_ptr<Reader> reader(new Reader(content, maxEntrySize));
  if (isEmptyArchive(content)) return reader;
  base::Error err = reader->openCursor();
  // The directory is walked once up front: it gives the entry count and the
  // names that ReadFile looks up, and rejects what is not a ZIP archive.
  while (!err) {
    libarchive::archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader->zr_.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      err = detail::CodecError(reader->zr_.get());
      break;
    }
    reader->names_.push_back(detail::EntryName(entry));
  }
  if (err) return base::Fail(base::Errorf("unable to create reader: {}", err));
  reader->cursor_ = reader->names_.size();
  return reader;
}

base::Error Reader::openCursor() {
  zr_.reset(archive_read_new());
  cursor_ = 0;
  if (!zr_) return base::Error::New("unable to allocate archive reader");
  // The seekable variant reads the central directory, so entries written
  // with data descriptors or stored after deletions are found reliably.
  archive_read_support_format_zip_seekable(zr_.get());
  if (archive_read_open_memory(zr_.get(), content_.data(), content_.size()) != ARCHIVE_OK) {
    base::Error err = detail::CodecError(zr_.get());
    zr_.reset();
    return err;
  }
  return {};
}

base::Result<libarchive::archive_entry*> Reader::seek(size_t index) {
  if (!zr_ || index < cursor_) {
    if (base::Error err = openCursor()) return base::Fail(err);
  }
  for (;;) {
    libarchive::archive_entry* entry = nullptr;
    int rc = archive_read_next_header(zr_.get(), &entry);
    if (rc == ARCHIVE_EOF) {
      zr_.reset();
      return base::Fail(base::Error::New("entry missing from the archive"));
    }
    if (rc < ARCHIVE_WARN) {
      base::Error err = detail::CodecError(zr_.get());
      // A failed codec state is final: the next access starts over.
      zr_.reset();
      return base::Fail(err);
    }
    if (cursor_++ == index) {
      if (base::Error err = checkMethod(zr_.get())) return base::Fail(err);
      return entry;
    }
  }
}

base::Result<std::string> Reader::readEntry(size_t index) {
  const std::string& name = names_[index];
  auto entry = seek(index);
  if (!entry)
    return base::Fail(base::Errorf("unable to open compressed file {}: {}", base::Quote(name), entry.error()));
  const uint64_t expandable = content_.size() * kMaxDeflateRatio;
  auto content = detail::ReadEntryData(zr_.get(), *entry, expandable, std::min(maxEntrySize_, expandable));
  if (!content) {
    zr_.reset();
    return base::Fail(base::Errorf("unable to read compressed file {}: {}", base::Quote(name), content.error()));
  }
  return content;
}

base::Result<Entry> Reader::ReadNext() {
  if (closed_) return base::Fail(base::Error::New("zip archive is not open"));
  if (rIdx_ >= static_cast<int64_t>(names_.size())) return base::Fail(EndOfArchive());
  // Advanced before reading, so that a broken entry is passed over by the next call.
  size_t index = static_cast<size_t>(rIdx_++);
  auto content = readEntry(index);
  if (!content) return base::Fail(content.error());
  return Entry{names_[index], std::move(*content)};
}

base::Result<std::string> Reader::ReadFile(std::string_view name) {
  if (closed_) return base::Fail(base::Error::New("zip archive is not open"));
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return readEntry(i);
  }
  return base::Fail(NotExist());
}

base::Error Reader::Close() {
  zr_.reset();
  closed_ = true;
  return {};
}

base::Error Writer::Open() {
  return zw_.Open([](libarchive::archive* a) {
    int rc = archive_write_set_format_zip(a);
    if (rc == ARCHIVE_OK) rc = archive_write_zip_set_compression_deflate(a);
    if (rc == ARCHIVE_OK) rc = archive_write_set_bytes_per_block(a, kWriteBufferSize);
    // The archive ends with its directory, not with block padding.
    if (rc == ARCHIVE_OK) rc = archive_write_set_bytes_in_last_block(a, 1);
    return rc;
  });
}

base::Error Writer::AddFile(std::string_view name, std::string_view content) {
  return zw_.WriteFile(name, content, /*stamped=*/false);
}

base::Error Writer::Close() {
  return zw_.Finish();
}

}  // namespace archive::zip
