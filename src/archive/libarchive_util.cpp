// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "archive/libarchive_util.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

namespace archive::detail {

using namespace libarchive;

base::Error CodecError(libarchive::archive* a) {
  const char* text = archive_error_string(a);
  return base::Error::New(text != nullptr ? text : "unknown archive error");
}

std::string EntryName(libarchive::archive_entry* entry) {
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  return {};
}

namespace {

constexpr size_t kGrowStep = 64 * 1024;

// One archive_read_data call into the unused capacity of `out`, filling it
// no further than `most` bytes.
la_ssize_t readInto(libarchive::archive* a, std::string& out, uint64_t most) {
  const size_t used = out.size();
  const size_t end = static_cast<size_t>(std::min<uint64_t>(out.capacity(), most));
  la_ssize_t got = 0;
  out.resize_and_overwrite(end, [&](char* p, size_t room) {
    got = archive_read_data(a, p + used, room - used);
    return used + static_cast<size_t>(std::max<la_ssize_t>(got, 0));
  });
  return got;
}

}  // namespace

base::Error EntryTooLarge(uint64_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) {
    return base::Errorf("entry exceeds the limit of {} MiB ({} bytes)", limit >> 20, limit);
  }
  return base::Errorf("entry exceeds the limit of {} bytes", limit);
}

base::Result<std::string> ReadEntryData(libarchive::archive* a, libarchive::archive_entry* entry, uint64_t sizeCap,
                                        uint64_t limit) {
  std::string out;
  uint64_t declared = 0;
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
    declared = static_cast<uint64_t>(archive_entry_size(entry));
    if (declared > limit) return base::Fail(EntryTooLarge(limit));
    out.reserve(static_cast<size_t>(std::min(declared, sizeCap)));
  }
  // The buffer never grows past one byte over the limit: reading that byte
  // is what tells an entry of exactly `limit` bytes from a larger one.
  const uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  for (;;) {
    if (out.size() > limit) return base::Fail(EntryTooLarge(limit));
    if (out.size() == out.capacity()) {
      if (declared != 0 && out.size() == declared) {
        // The declared size is filled: confirm the end (the codec checks the
        // checksum there) without growing the buffer for nothing.
        std::array<char, 512> probe;
        la_ssize_t got = archive_read_data(a, probe.data(), probe.size());
        if (got < 0) return base::Fail(CodecError(a));
        if (got == 0) return out;
        if (out.size() + static_cast<uint64_t>(got) > limit) return base::Fail(EntryTooLarge(limit));
        out.append(probe.data(), static_cast<size_t>(got));
        continue;
      }
      uint64_t grown = std::max<uint64_t>(out.capacity() * 2, kGrowStep);
      // Reaching the limit goes straight to its last byte, rather than
      // copying a buffer of the limit's size once more for that byte.
      if (grown >= limit) grown = most;
      out.reserve(static_cast<size_t>(grown));
    }
    la_ssize_t got = readInto(a, out, most);
    if (got < 0) return base::Fail(CodecError(a));
    if (got == 0) return out;
  }
}

WriteHandle::~WriteHandle() {
  if (handle_ == nullptr) return;
  // An unfinished archive must not be completed behind the caller's back, yet
  // only closing frees the codec's output buffers (a writer marked failed
  // leaks them): the close runs with its output thrown away.
  if (!finished_) discard_ = true;
  archive_write_free(handle_);
}

la_ssize_t WriteHandle::writeCallback(libarchive::archive*, void* self, const void* buffer, size_t length) {
  auto* handle = static_cast<WriteHandle*>(self);
  if (handle->discard_) return static_cast<la_ssize_t>(length);
  base::Error err = handle->destination_.Write(std::string_view(static_cast<const char*>(buffer), length));
  if (err) {
    handle->sinkError_ = std::move(err);
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

base::Error WriteHandle::openClient() {
  if (archive_write_open2(handle_, this, nullptr, &WriteHandle::writeCallback, nullptr, nullptr) != ARCHIVE_OK) {
    return LastError();
  }
  return {};
}

base::Error WriteHandle::LastError() {
  if (sinkError_) return sinkError_;
  return CodecError(handle_);
}

base::Error WriteHandle::WriteFile(std::string_view name, std::string_view content, bool stamped) {
  // The ZIP codec takes a nameless entry as a fatal error without a message,
  // and a writer in that state can no longer be released cleanly.
  if (name.empty()) return base::Error::New("an archive entry needs a name");
  std::unique_ptr<libarchive::archive_entry, decltype(&libarchive::archive_entry_free)> entry(
      archive_entry_new(), &libarchive::archive_entry_free);
  if (!entry) return base::Error::New("unable to allocate archive entry");
  archive_entry_copy_pathname(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(), static_cast<libarchive::la_int64_t>(content.size()));
  if (stamped) archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);

  if (archive_write_header(handle_, entry.get()) < ARCHIVE_WARN) return LastError();
  size_t written = 0;
  while (written < content.size()) {
    libarchive::la_ssize_t n = archive_write_data(handle_, content.data() + written, content.size() - written);
    if (n <= 0) return LastError();
    written += static_cast<size_t>(n);
  }
  if (archive_write_finish_entry(handle_) < ARCHIVE_WARN) return LastError();
  return {};
}

base::Error WriteHandle::Finish() {
  if (finished_) return {};
  finished_ = true;
  if (archive_write_close(handle_) != ARCHIVE_OK) return LastError();
  return {};
}

}  // namespace archive::detail
