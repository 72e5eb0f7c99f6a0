// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "commands/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/pathutil.h"

namespace commands {
namespace {

constexpr mode_t kDirMode = 0755;

std::string localTimeName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}{:02d}{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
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

  return base::pathutil::Join(dir, file + ending);
}

base::Error WriteOutputFile(const std::string& path, std::string_view content) {
  return WriteOutputFile(path, std::span<const std::string_view>(&content, 1));
}

base::Error WriteOutputFile(const std::string& path, std::span<const std::string_view> content) {
  std::string dir = base::pathutil::Dir(path);
  if (base::Error err = base::pathutil::MkdirAll(dir, kDirMode)) {
    return base::Errorf("unable create path {}: {}", base::Quote(path), err);
  }

  // The new content goes to a sibling first: the rename at the end replaces
  // an older file in one step, and a failure before it leaves that file as it
  // was. The temporary file is created 0600 and keeps that mode: archives of
  // cluster state carry private keys (TLS stores, ACME accounts).
  auto failed = [&](const base::AtomicFile::Failure& f) {
    using Step = base::AtomicFile::Step;
    switch (f.step) {
      case Step::create:
      case Step::chmod: return base::Errorf("unable to create file: {}", base::PathError("open", path, f.err));
      case Step::close: return base::PathError("close", path, f.err);
      case Step::rename:
        return base::Errorf("unable to write file: rename {} {}: {}", f.temp, path, base::ErrnoText(f.err));
      case Step::write:
      case Step::sync: break;
    }
    return base::Errorf("unable to write file: {}", base::PathError(base::AtomicFile::Op(f.step), path, f.err));
  };
  auto file = base::AtomicFile::Create(path, 0600);
  if (!file) return failed(file.error());
  for (std::string_view chunk : content) {
    if (auto written = file->Write(chunk); !written) return failed(written.error());
  }
  if (auto committed = file->Commit(); !committed) return failed(committed.error());
  return {};
}

}  // namespace commands
