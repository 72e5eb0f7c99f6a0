// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Files written whole or not at all: the content goes to a temporary sibling
// (".NAME.tmp-XXXXXX" beside the target), which is synced and renamed over the
// target in one step, and the directory entry is synced after it. A failure or
// an interrupt before the rename leaves an earlier file at the target as it was.
//
// Every temporary that exists is listed in a process-wide registry, so that the
// interrupt path (base/interrupt.h) can remove them before the process dies.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

class AtomicFile {
 public:
  // The step that failed, so that each caller words its error as it always has.
  enum class Step { create, chmod, write, sync, close, rename };
  // The system call's name for a step, as error texts give it ("open" for create).
  static const char* Op(Step step) {
    static constexpr const char* kOps[] = {"open", "chmod", "write", "sync", "close", "rename"};
    return kOps[static_cast<int>(step)];
  }

  struct Failure {
    Step step = Step::create;
    int err = 0;       // the errno value
    std::string temp;  // the temporary's name (the template when creation failed)
  };

  // Creates the temporary sibling of `path` with exactly `mode` (the umask does
  // not apply). The directory must exist.
  static std::expected<AtomicFile, Failure> Create(const std::string& path, unsigned mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();  // discards the temporary unless committed

  // The open temporary, for writers that take a descriptor.
  int Fd() const { return fd_; }
  const std::string& TempPath() const { return temp_; }

  // Writes all of `data` (in pieces of at most 1 GiB, retrying interrupted calls).
  std::expected<void, Failure> Write(std::string_view data);
  // Syncs and closes the temporary, renames it over the target and syncs the
  // directory. On failure the temporary is removed.
  std::expected<void, Failure> Commit();
  // Closes and removes the temporary; the target is not touched. Idempotent.
  void Discard();

 private:
  AtomicFile(std::string path, std::string temp, int fd) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  std::unexpected<Failure> fail(Step step, int err);

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool live_ = true;  // the temporary exists and is registered
};

// Removes every registered temporary and keeps the registry locked from then
// on, so that no temporary is created or renamed into place afterwards. Only
// for a process that is about to end (the interrupt path).
void RemoveLiveTemporariesForExit();

}  // namespace base
