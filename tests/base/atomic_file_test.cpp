// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/atomic_file.h"
#include "support/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace base {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = (dir_ / "out.tar").string();
    std::ofstream(target_) << "earlier";
  }

  std::string content() const {
    std::ifstream in(target_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  // Declared before dir_, which is initialised from it; members are initialised in the order of
  // declaration.
  testsupport::TempDir tmp_{"atomic"};
  fs::path dir_ = tmp_.Path();
  std::string target_;
};

TEST_F(AtomicFileTest, CommitReplacesWholeWithTheModeAndDiscardLeavesTheEarlierFile) {
  {
    auto file = AtomicFile::Create(target_, 0640);
    ASSERT_TRUE(file.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(fs::path(file->TempPath()).filename().string().rfind(".out.tar.tmp-", 0), 0u) << file->TempPath();
    ASSERT_TRUE(file->Write("new ").has_value());
    ASSERT_TRUE(file->Write("content").has_value());
    EXPECT_EQ(content(), "earlier");
    // Dropped without Commit: the temporary goes, the target stays.
  }
  EXPECT_EQ(content(), "earlier");
  EXPECT_EQ(entries(), 1u);

  auto file = AtomicFile::Create(target_, 0640);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Write("new content").has_value());
  ASSERT_TRUE(file->Commit().has_value());
  EXPECT_EQ(content(), "new content");
  EXPECT_EQ(entries(), 1u);
  struct stat st;
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, FailuresNameTheirStepAndLeaveNothing) {
  auto missing = AtomicFile::Create((dir_ / "no/such/out").string(), 0600);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, AtomicFile::Step::create);
  EXPECT_EQ(missing.error().err, ENOENT);

  fs::remove(target_);
  fs::create_directories(dir_ / "out.tar/inside");  // a non-empty directory cannot be renamed over
  auto file = AtomicFile::Create(target_, 0600);
  ASSERT_TRUE(file.has_value());
  auto committed = file->Commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().step, AtomicFile::Step::rename);
  // The one entry left is the directory out.tar itself.
  EXPECT_EQ(entries(), 1u);
}

// The interrupt path: in a child that is about to end, every live temporary
// is removed, committed files stay.
TEST_F(AtomicFileTest, LiveTemporariesAreRemovedForExit) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto done = AtomicFile::Create((dir_ / "done").string(), 0600);
    // The child leaves through _exit, with a code that tells which stage failed; gtest assertions
    // here would not reach the parent.
    if (!done || !done->Write("x") || !done->Commit()) ::_exit(2);
    auto a = AtomicFile::Create(target_, 0600);
    auto b = AtomicFile::Create((dir_ / "other").string(), 0600);
    if (!a || !b || !a->Write("partial")) ::_exit(3);
    // Both files are still open objects here, and _exit runs no destructors, so this call alone
    // can remove their temporaries.
    RemoveLiveTemporariesForExit();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(content(), "earlier");
  EXPECT_TRUE(fs::exists(dir_ / "done"));
  // The two entries are done and the untouched target.
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace base
