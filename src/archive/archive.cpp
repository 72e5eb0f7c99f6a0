// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "archive/archive.h"

#include "archive/tar.h"
#include "archive/zip.h"
#include "base/gotext.h"

namespace archive {

// Picks the TAR or ZIP implementation for a type word and returns it behind the common Reader or
// Writer interface. It also builds the two tagged errors that tell the end of an archive and a
// missing entry from real failures.
base::Error EndOfArchive() {
  return base::Error::New("EOF", base::ErrorTag::endOfArchive);
}

base::Error NotExist() {
  return base::Error::New("file does not exist", base::ErrorTag::notExist);
}

base::Result<std::unique_ptr<Reader>> NewReader(std::string_view content, Type type, uint64_t maxEntrySize) {
  if (type == kTar) return std::make_unique<tar::Reader>(content, maxEntrySize);
  if (type == kZip) {
    // Opening a ZIP can fail, so its error is passed on here; the TAR reader is constructed
    // without such a step.
    auto reader = zip::Reader::Open(content, maxEntrySize);
    if (!reader) return base::Fail(reader.error());
    return std::unique_ptr<Reader>(std::move(*reader));
  }
  return base::Fail(base::Errorf("unknown archive type {}", base::Quote(type)));
}

base::Result<std::unique_ptr<Writer>> NewWriter(base::Writer& destination, Type type) {
  if (type == kTar) {
    auto writer = std::make_unique<tar::Writer>(destination);
    // A writer reaches the caller only after Open has succeeded; on failure it is destroyed here.
    if (base::Error err = writer->Open()) return base::Fail(err);
    return std::unique_ptr<Writer>(std::move(writer));
  }
  if (type == kZip) {
    auto writer = std::make_unique<zip::Writer>(destination);
    if (base::Error err = writer->Open()) return base::Fail(err);
    return std::unique_ptr<Writer>(std::move(writer));
  }
  return base::Fail(base::Errorf("unknown archive type {}", base::Quote(type)));
}

}  // namespace archive
