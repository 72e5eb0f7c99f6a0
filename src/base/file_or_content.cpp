// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/file_or_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

// Decides with stat whether a text is read from disk or handed back as it is. Read asks IsPath
// first, and ReadFile turns a failed call's errno into an Error through PathError.
bool FileOrContent::IsPath() const {
  struct stat st;
  return !text_.empty() && ::stat(text_.c_str(), &st) == 0;
}

Result<std::string> FileOrContent::Read() const {
  if (!IsPath()) return text_;
  // An entry that exists but cannot be read, such as a directory, gives an error here; the text is
  // not used as a fallback.
  return ReadFile(text_);
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(fmt::format("{} {}: {}", op, path, ErrnoText(err)),
                    err == ENOENT ? ErrorTag::notExist : ErrorTag::none);
}

Result<std::string> ReadFile(const std::string& path) {
  auto fail = [&](std::string_view op) { return Fail(PathError(op, path, errno)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  std::string data;
  struct stat st;
  // The size is only a hint for the reservation: the loop reads until end of file, so a file
  // reporting size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close, which may overwrite errno.
      auto result = fail("read");
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace base
