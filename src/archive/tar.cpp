// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "archive/tar.h"

#include "base/gotext.h"

namespace archive::tar {

using namespace libarchive;

base::Result<libarchive::archive_entry*> Reader::nextHeader() {
  if (!started_) {
    // Opening is deferred to the first read so that a malformed archive
    // fails there, as a header error.
    started_ = true;
    tr_.reset(archive_read_new());
    if (!tr_) return base::Fail(base::Error::New("unable to allocate archive reader"));
    archive_read_support_format_tar(tr_.get());
    // An empty input is an archive without entries, not a format error.
    archive_read_support_format_empty(tr_.get());
    if (archive_read_open_memory(tr_.get(), content_.data(), content_.size()) != ARCHIVE_OK) {
      base::Error err = detail::CodecError(tr_.get());
      tr_.reset();
      return base::Fail(err);
    }
  }
  if (!tr_) return base::Fail(base::Error::New("tar archive is not readable"));
  libarchive::archive_entry* entry = nullptr;
  int rc = archive_read_next_header(tr_.get(), &entry);
  if (rc == ARCHIVE_EOF) return base::Fail(EndOfArchive());
  if (rc < ARCHIVE_WARN) return base::Fail(detail::CodecError(tr_.get()));
  return entry;
}

base::Result<Entry> Reader::ReadNext() {
  auto header = nextHeader();
  if (!header) return base::Fail(header.error());
  Entry out{detail::EntryName(*header), {}};
  auto content = detail::ReadEntryData(tr_.get(), *header, content_.size(), maxEntrySize_);
  if (!content) {
    return base::Fail(base::Errorf("unable to read compressed file {}: {}", base::Quote(out.name), content.error()));
  }
  out.content = std::move(*content);
  return out;
}

base::Result<std::string> Reader::ReadFile(std::string_view name) {
  for (;;) {
    auto header = nextHeader();
    if (!header) {
      if (header.error().Is(base::ErrorTag::endOfArchive)) return base::Fail(NotExist());
      return base::Fail(header.error());
    }
    // Entries of other names are passed over; libarchive skips their data on
    // the next header read.
    if (detail::EntryName(*header) != name) continue;
    auto content = detail::ReadEntryData(tr_.get(), *header, content_.size(), maxEntrySize_);
    if (!content) return base::Fail(base::Errorf("{}: unable to read compressed file: {}", name, content.error()));
    return content;
  }
}

base::Error Reader::Close() {
  tr_.reset();
  return {};
}

base::Error Writer::Open() {
  return tw_.Open([](libarchive::archive* a) {
    // ustar headers, with a pax extension only where ustar cannot hold a
    // name or size.
    int rc = archive_write_set_format_pax_restricted(a);
    if (rc == ARCHIVE_OK) rc = archive_write_add_filter_none(a);
    // The archive ends with its two zero blocks, without padding up to a
    // whole tape record.
    if (rc == ARCHIVE_OK) rc = archive_write_set_bytes_in_last_block(a, 1);
    return rc;
  });
}

base::Error Writer::AddFile(std::string_view name, std::string_view content) {
  return tw_.WriteFile(name, content, /*stamped=*/true);
}

base::Error Writer::Close() {
  return tw_.Finish();
}

}  // namespace archive::tar
