#include "commands/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/pathutil.h"

namespace commands {
namespace {

constexpr mode_t kDirMode = 0755;

// Linux moves at most about 2 GiB per write call; smaller chunks keep every
// call well inside that.
constexpr size_t kWriteChunk = size_t{1} << 30;

std::string localTimeName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}{:02d}{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

int writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), std::min(content.size(), kWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::string UniquePath(std::string_view path, std::string_view extension) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  std::string file(slash == std::string_view::npos ? path : path.substr(slash + 1));

  if (extension.starts_with('.')) extension.remove_prefix(1);
  std::string ending = "." + std::string(extension);
  if (file.ends_with(ending)) file.resize(file.size() - ending.size());
  if (file.empty()) file = localTimeName();

  return pathutil::Join(dir, file + ending);
}

base::Error writeFile(const std::string& path, std::string_view content) {
  return writeFile(path, std::span<const std::string_view>(&content, 1));
}

base::Error writeFile(const std::string& path, std::span<const std::string_view> content) {
  std::string dir = pathutil::Dir(path);
  if (base::Error err = pathutil::MkdirAll(dir, kDirMode)) {
    return base::Errorf("unable create path {}: {}", base::Quote(path), err);
  }

  // The new content goes to a sibling first: the rename at the end replaces
  // an older file in one step, and a failure before it leaves that file as it
  // was. The temporary file is created 0600 and keeps that mode: archives of
  // cluster state carry private keys (TLS stores, ACME accounts).
  std::string temp = pathutil::Join(dir, fmt::format(".{}.tmp-XXXXXX", base::PathBase(path)));
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::Errorf("unable to create file: {}", base::PathError("open", path, errno));

  auto discard = [&](base::Error err) {
    ::unlink(temp.c_str());
    return err;
  };
  for (std::string_view chunk : content) {
    if (int err = writeAll(fd, chunk)) {
      ::close(fd);
      return discard(base::Errorf("unable to write file: {}", base::PathError("write", path, err)));
    }
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return discard(base::Errorf("unable to write file: {}", base::PathError("sync", path, err)));
  }
  if (::close(fd) != 0) return discard(base::PathError("close", path, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return discard(base::Errorf("unable to write file: rename {} {}: {}", temp, path, base::ErrnoText(err)));
  }
  return {};
}

}  // namespace commands
