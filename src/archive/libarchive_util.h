// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared plumbing over libarchive for the TAR and ZIP codecs: handle
// ownership, error texts, entry names and whole-entry reads into one buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/libarchive.h"
#include "base/error.h"
#include "base/writer.h"

namespace archive::detail {

struct ReadHandleDeleter {
  void operator()(libarchive::archive* a) const { archive_read_free(a); }
};
using ReadHandle = std::unique_ptr<libarchive::archive, ReadHandleDeleter>;

// The codec's own description of the last failure on `a`.
base::Error CodecError(libarchive::archive* a);

// The entry's name as stored in the archive (raw bytes, or the UTF-8 form
// when the header carries only that).
std::string EntryName(libarchive::archive_entry* entry);

// Reads the current entry's data whole. `sizeCap` bounds the space reserved
// up front from the header's declared size, so that a lying header cannot
// make us allocate more than the archive could hold. `limit` is the most the
// entry may hold: an entry that declares more, or yields more while it is
// decompressed, is refused before the buffer grows past it.
base::Result<std::string> ReadEntryData(libarchive::archive* a, libarchive::archive_entry* entry, uint64_t sizeCap,
                                        uint64_t limit);

// The error of an entry larger than `limit` bytes.
base::Error EntryTooLarge(uint64_t limit);

// The write side: libarchive's output goes through a client callback into the
// caller's sink; the sink's own error is kept so it can be returned unchanged.
class WriteHandle {
 public:
  explicit WriteHandle(base::Writer& destination) : destination_(destination) {}
  ~WriteHandle();
  WriteHandle(const WriteHandle&) = delete;
  WriteHandle& operator=(const WriteHandle&) = delete;

  // Creates the libarchive writer; `configure` selects format and options.
  template <class Configure>
  base::Error Open(Configure configure);

  libarchive::archive* Get() const { return handle_; }
  // The error of the last failed libarchive write call: the sink's error
  // when the sink failed, the codec's otherwise.
  base::Error LastError();
  // Writes one regular file, mode 0600 (these archives carry keys, and
  // extracting tools apply a mode of zero literally, which would leave the
  // files unreadable): its header, then the whole content. `stamped` sets
  // the modification time to now; otherwise the entry has none.
  base::Error WriteFile(std::string_view name, std::string_view content, bool stamped);
  // Finishes the archive; afterwards the handle writes nothing more.
  base::Error Finish();

 private:
  static libarchive::la_ssize_t writeCallback(libarchive::archive*, void* self, const void* buffer, size_t length);
  base::Error openClient();

  base::Writer& destination_;
  libarchive::archive* handle_ = nullptr;
  base::Error sinkError_;
  bool finished_ = false;
  bool discard_ = false;  // output of an abandoned archive goes nowhere
};

template <class Configure>
base::Error WriteHandle::Open(Configure configure) {
  handle_ = libarchive::archive_write_new();
  if (handle_ == nullptr) return base::Error::New("unable to allocate archive writer");
  if (configure(handle_) != ARCHIVE_OK) return CodecError(handle_);
  return openClient();
}

}  // namespace archive::detail
