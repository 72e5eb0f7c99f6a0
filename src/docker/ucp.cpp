// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/ucp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "archive/archive.h"
#include "base/atomic_file.h"
#include "base/file_or_content.h"
#include "base/pathutil.h"

namespace docker {

namespace {

// Turns a zipped client bundle into a `UCPInfo`: the host comes from env.sh, and the three PEM
// entries are held in memory until they are written under the assets directory. ExtractUCPBundle
// drives the work, with ExtractUCPHost parsing the text and makeDirectories and writeFile touching
// the disk. The directory has to exist before the writes, since each temporary file is made inside
// it. Errors travel back as values, wrapped with the step that failed.
constexpr std::string_view kHostPrefix = "export DOCKER_HOST=";
// The longest line env.sh may hold, its line feed included.
constexpr size_t kMaxLineLength = 64 * 1024;
// Serves the directory, which needs the execute bit to be entered, and the files alike; group and
// others get nothing.
constexpr mode_t kAssetsMode = 0700;
// The largest bundle entry read: certificates, keys and env.sh take a few
// KiB, so this only stops a bundle that unpacks into something huge.
constexpr uint64_t kMaxEntrySize = 16 << 20;

base::Error systemError(std::string_view op, const std::string& path, int err) {
  return base::PathError(op, path, err);
}

// Creates `path` and its missing ancestors with `mode`; existing
// directories are left as they are.
base::Error makeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one. Any failure of stat, not
  // only a missing path, goes on to the creation below, which reports its own errno.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError("mkdir", path, ENOTDIR);
  }
  // For "/a/b" the parent is "/a", made first because mkdir creates one level only. The recursion
  // stops at "/", at "." and at a path that is its own parent.
  std::string parent = base::pathutil::Clean(base::pathutil::Join(path, ".."));
  if (parent != path && parent != "." && parent != "/") {
    if (base::Error err = makeDirectories(parent, mode)) return err;
  }
  // EEXIST passes, since another process may have made the directory after the stat.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", path, errno);
  return {};
}

// Writes `content` whole to `path` with `mode`, through a temporary file in
// the same directory renamed into place.
base::Error writeFile(const std::string& path, std::string_view content, mode_t mode) {
  auto failed = [&](const base::AtomicFile::Failure& f) {
    using Step = base::AtomicFile::Step;
    // The error names the operation that failed and the final path, not the temporary file's.
    switch (f.step) {
      case Step::create: return systemError("open", path, f.err);
      case Step::close: return systemError("close", path, f.err);
      case Step::rename: return systemError("rename", path, f.err);
      default: return systemError("write", path, f.err);
    }
  };
  auto file = base::AtomicFile::Create(path, mode);
  if (!file) return failed(file.error());
  if (auto written = file->Write(content); !written) return failed(written.error());
  if (auto committed = file->Commit(); !committed) return failed(committed.error());
  return {};
}

}  // namespace

base::Result<std::string> ExtractUCPHost(std::string_view envSh) {
  size_t pos = 0;
  while (pos < envSh.size()) {
    size_t end = envSh.find('\n', pos);
    size_t next = end == std::string_view::npos ? envSh.size() : end + 1;
    // The limit is checked as lines are reached: 65535 bytes plus a line feed pass, one byte more
    // fails, and an overlong line after the match is never looked at.
    if (next - pos > kMaxLineLength) {
      return base::Fail(
          base::Errorf("unable to scan env.sh file: {}", fmt::format("line longer than {} bytes", kMaxLineLength)));
    }
    std::string_view line = envSh.substr(pos, (end == std::string_view::npos ? envSh.size() : end) - pos);
    // A carriage return is dropped only in front of a line feed; a last line without one keeps it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The prefix must open the line, so an indented or commented-out one is passed over. With
    // nothing after the "=" the result is an empty host, not an error.
    if (line.starts_with(kHostPrefix)) return std::string(line.substr(kHostPrefix.size()));
    pos = next;
  }
  return base::Fail(base::Error::New("DOCKER_HOST variable not found"));
}

base::Result<UCPInfo> ExtractUCPBundle(const std::string& bundlePath, const std::string& assetsPath) {
  auto bundle = base::ReadFile(bundlePath);
  if (!bundle) return base::Fail(base::Errorf("unable to read bundle content: {}", bundle.error()));

  auto opened = archive::NewReader(*bundle, archive::kZip, kMaxEntrySize);
  if (!opened) return base::Fail(base::Errorf("unable to extract bundle: {}", opened.error()));
  // Closed on every way out; closing a reader frees it and has nothing to report.
  std::unique_ptr<archive::Reader, void (*)(archive::Reader*)> reader(opened->release(), [](archive::Reader* r) {
    static_cast<void>(r->Close());
    delete r;
  });

  UCPInfo info;
  // The targets are built from fixed names, not from names found in the archive.
  info.CAPath = base::pathutil::Join(assetsPath, "ca.pem");
  info.KeyPath = base::pathutil::Join(assetsPath, "key.pem");
  info.CertPath = base::pathutil::Join(assetsPath, "cert.pem");

  auto envSh = reader->ReadFile("env.sh");
  if (!envSh) return base::Fail(base::Errorf("unable to read env.sh file in UCP bundle: {}", envSh.error()));
  auto host = ExtractUCPHost(*envSh);
  if (!host) return base::Fail(base::Errorf("unable to extract UCP host: {}", host.error()));
  info.Host = std::move(*host);

  auto ca = reader->ReadFile("ca.pem");
  if (!ca) return base::Fail(base::Errorf("unable to read ca: {}", ca.error()));
  auto key = reader->ReadFile("key.pem");
  if (!key) return base::Fail(base::Errorf("unable to read private key: {}", key.error()));
  auto cert = reader->ReadFile("cert.pem");
  if (!cert) return base::Fail(base::Errorf("unable to read certificate: {}", cert.error()));

  if (base::Error err = makeDirectories(assetsPath, kAssetsMode)) {
    return base::Fail(base::Errorf("unable to create assets path: {}", err));
  }
  // The files are replaced one at a time: an error at the key leaves the new ca.pem in place.
  if (base::Error err = writeFile(info.CAPath, *ca, kAssetsMode)) {
    return base::Fail(base::Errorf("unable to write ca file: {}", err));
  }
  if (base::Error err = writeFile(info.KeyPath, *key, kAssetsMode)) {
    return base::Fail(base::Errorf("unable to write private key file: {}", err));
  }
  if (base::Error err = writeFile(info.CertPath, *cert, kAssetsMode)) {
    return base::Fail(base::Errorf("unable to write cert file: {}", err));
  }
  return info;
}

}  // namespace docker
