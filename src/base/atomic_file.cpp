// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/gotext.h"
#include "base/pathutil.h"

namespace base {
namespace {

// Linux moves at most about 2 GiB per write call; smaller pieces keep every
// call well inside that.
constexpr size_t kWriteChunk = size_t{1} << 30;

// The live temporaries. Creation and rename happen under the lock, so the
// interrupt path sees each temporary either listed or already gone. Never
// freed: the interrupt thread may use it while the process exits.
struct Registry {
  std::mutex mu;
  std::vector<std::string> temps;
};

Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

void unregister(Registry& r, const std::string& temp) {
  auto it = std::find(r.temps.begin(), r.temps.end(), temp);
  if (it != r.temps.end()) r.temps.erase(it);
}

}  // namespace

std::expected<AtomicFile, AtomicFile::Failure> AtomicFile::Create(const std::string& path, unsigned mode) {
  std::string dir = base::pathutil::Dir(path);
  std::string temp = base::pathutil::Join(dir, "." + std::string(PathBase(path)) + ".tmp-XXXXXX");
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(Failure{Step::create, errno, std::move(temp)});
  r.temps.push_back(temp);
  AtomicFile file(path, std::move(temp), fd);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(file.temp_.c_str());
    unregister(r, file.temp_);
    file.fd_ = -1;
    file.live_ = false;
    return std::unexpected(Failure{Step::chmod, err, file.temp_});
  }
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_), live_(other.live_) {
  other.fd_ = -1;
  other.live_ = false;
}

AtomicFile::~AtomicFile() { Discard(); }

std::unexpected<AtomicFile::Failure> AtomicFile::fail(Step step, int err) {
  Failure f{step, err, temp_};
  Discard();
  return std::unexpected(std::move(f));
}

std::expected<void, AtomicFile::Failure> AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), std::min(data.size(), kWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Step::write, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, AtomicFile::Failure> AtomicFile::Commit() {
  if (::fsync(fd_) != 0) return fail(Step::sync, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Step::close, errno);
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      int err = errno;
      ::unlink(temp_.c_str());
      unregister(r, temp_);
      live_ = false;
      return std::unexpected(Failure{Step::rename, err, temp_});
    }
    unregister(r, temp_);
    live_ = false;
  }
  // The rename is durable once the directory is synced. Some file systems
  // refuse to sync a directory; the file is in place either way.
  int dir = ::open(base::pathutil::Dir(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!live_) return;
  live_ = false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ::unlink(temp_.c_str());
  unregister(r, temp_);
}

void RemoveLiveTemporariesForExit() {
  Registry& r = registry();
  r.mu.lock();  // never released: the process is ending
  for (const std::string& temp : r.temps) ::unlink(temp.c_str());
}

}  // namespace base
