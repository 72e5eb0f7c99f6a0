// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "devcontroller/archive_io.h"

#include <ctime>
#include <memory>

#include <archive.h>
#include <archive_entry.h>

namespace devcontroller {

namespace {

// Turns a map of paths and contents into a tar, zip or gzip-compressed tar archive in memory, and
// back, through libarchive. Writing sets up the format first, then streams header and data of one
// file after another into the caller's string, and is complete only after the final close. Reading
// walks the archive header by header and collects the content of regular files. The handles sit in
// unique_ptrs with the deleters below, so the early returns on failure release them too.
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
// For entries made with archive_entry_new. The entry that the reader hands out in ReadArchive
// belongs to its archive and is not wrapped.
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Write callback: client is the output string given to archive_write_open2. Returning the full
// length tells libarchive that the whole block was taken.
la_ssize_t appendToString(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

bool WriteArchive(ArchiveFormat format, const Entries& entries, std::string& out, std::string& error) {
  std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
  int rc = ARCHIVE_OK;
  switch (format) {
    case ArchiveFormat::tar:
      rc = archive_write_set_format_ustar(a.get());
      break;
    case ArchiveFormat::zip:
      rc = archive_write_set_format_zip(a.get());
      break;
    case ArchiveFormat::tarGzip:
      rc = archive_write_set_format_ustar(a.get());
      if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(a.get());
      break;
  }
  // Unblocked output: the archive ends where its data ends.
  if (rc == ARCHIVE_OK && format != ArchiveFormat::zip) rc = archive_write_set_bytes_in_last_block(a.get(), 1);
  out.clear();
  if (rc == ARCHIVE_OK) rc = archive_write_open2(a.get(), &out, nullptr, appendToString, nullptr, nullptr);
  if (rc != ARCHIVE_OK) {
    error = archive_error_string(a.get());
    return false;
  }

  std::time_t now = std::time(nullptr);
  for (const auto& [path, content] : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size has to be known before the header is written, because a tar header carries it ahead
    // of the data.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), now, 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
      error = archive_error_string(a.get());
      return false;
    }
  }
  // Closing writes the end of the archive and what the gzip filter still holds. The deleter would
  // close as well, but its failure would go unnoticed.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    error = archive_error_string(a.get());
    return false;
  }
  return true;
}

// On false, out may hold the files read before the failure, so the caller must not use it as a
// complete archive.
bool ReadArchive(ArchiveFormat format, std::string_view data, Entries& out, std::string& error) {
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  if (format == ArchiveFormat::zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    if (format == ArchiveFormat::tarGzip) archive_read_support_filter_gzip(a.get());
  }
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    error = archive_error_string(a.get());
    return false;
  }
  out.clear();
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      error = archive_error_string(a.get());
      return false;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string content;
    if (archive_entry_size_is_set(entry)) content.reserve(static_cast<size_t>(archive_entry_size(entry)));
    char buf[65536];
    for (;;) {
      // Zero means the end of this entry and a negative value a failure, so a file of 100000 bytes
      // takes at least two reads.
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) {
        error = archive_error_string(a.get());
        return false;
      }
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
    }
    // If a path occurs twice in the archive, the later content replaces the earlier.
    out[archive_entry_pathname(entry)] = std::move(content);
  }
  return true;
}

}  // namespace devcontroller
