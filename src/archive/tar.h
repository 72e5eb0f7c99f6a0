// TAR (POSIX ustar, uncompressed) reader and writer behind the archive
// interface. The reader walks the stream strictly forward.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/libarchive_util.h"

namespace archive::tar {

class Reader final : public archive::Reader {
 public:
  explicit Reader(std::string_view content) : content_(content) {}

  base::Error Close() override;
  base::Result<std::string> ReadFile(std::string_view name) override;
  base::Result<Entry> ReadNext() override;

 private:
  // The next header, opening the stream on first use; EndOfArchive() at the end.
  base::Result<libarchive::archive_entry*> nextHeader();

  std::string_view content_;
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
