// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/pathutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace {

// Checks the path helpers: expansion of variables and "~", the search for the first existing path,
// lexical cleaning and joining, creation of directories, and the lookup of a home directory in an
// account file. The lexical tests compare text alone, while the others create what they need under
// temporary directories. Two result styles meet here: an Error is true when something failed,
// whereas a Result is true when it holds a value. EXPECT_FALSE around MkdirAll therefore means
// success, but ASSERT_FALSE on an account lookup means failure.
TEST(ExpandTest, EnvironmentAndHome) {
  ::setenv("PU_DIR", "/srv/data", 1);
  ::setenv("PU_EMPTY", "", 1);
  ::unsetenv("PU_UNSET");
  // The expected home is asked for at run time, so the cases hold for whichever account runs the
  // tests. The assertion that follows must come before the table, which dereferences it.
  auto home = base::pathutil::HomeDir();
  ASSERT_TRUE(home) << home.error().Message();
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"$PU_UNSET", ""},
      {"${PU_UNSET}", ""},
      {"$PU_DIR/bundle.zip", "/srv/data/bundle.zip"},
      {"${PU_DIR}x/y", "/srv/datax/y"},
      {"$PU_DIRx", ""},  // the name runs to the end of the word
      {"a$PU_EMPTY/b", "a/b"},
      {"price$", "price$"},      // a trailing "$" stays
      {"a$/b", "a$/b"},          // "$" not followed by a name stays
      {"a${}b", "ab"},           // bad syntax is dropped
      {"a${PU_DIR", "aPU_DIR"},  // an unclosed brace drops "${"
      {"~/bundle.zip", *home + "/bundle.zip"},
      {"~", *home},
      {"~/a/../b", *home + "/b"},
      {"x/~/y", "x/~/y"},
      {"${PU_UNSET}~/k", *home + "/k"},  // "~" is looked at after expansion
  };
  // Expansion also cleans the path, as "~/a/../b" becomes the home plus "/b", but an empty result
  // stays empty and does not turn into ".".
  for (const auto& c : cases) EXPECT_EQ(base::pathutil::Expand(c.in), c.want) << c.in;
}

TEST(FindTest, FirstExistingCandidate) {
  testsupport::TempDir dir("pathutil");
  std::string second = dir.Write("second.sock", "x");
  std::string third = dir.Write("third.sock", "x");

  // "first.sock" is never written, so the search has to pass over it; "third.sock" exists too but
  // loses by order.
  auto found = base::pathutil::Find({(dir / "first.sock").string(), second, third});
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.path, second);

  // An empty candidate counts as not found, just like a path that does not exist, and so does an
  // empty list.
  auto none = base::pathutil::Find({(dir / "nope").string(), ""});
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(base::pathutil::Find({}).found);
}

TEST(CleanTest, LexicalRules) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},        {"/", "/"},         {"a//b/./c/", "a/b/c"}, {"/../a", "/a"},
      {"../../a", "../../a"}, {"a/../..", ".."}, {"unix:///run/x.sock", "unix:/run/x.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::pathutil::Clean(c.in), c.want) << c.in;
  EXPECT_EQ(base::pathutil::Join("/home/u", ".config/velmora"), "/home/u/.config/velmora");
  EXPECT_EQ(base::pathutil::Join("", "a/"), "a");
  // Joining nothing gives an empty string, unlike Clean, which turns an empty path into ".".
  EXPECT_EQ(base::pathutil::Join("", ""), "");
}

}  // namespace

TEST(DirTest, MatchesGoFilepathDir) {
  struct {
    std::string in, want;
  } cases[] = {{"a", "."}, {"a/b", "a"}, {"/a", "/"}, {"a/b/", "a/b"}, {"./a//b", "a"}, {"/", "/"}, {"", "."}};
  // A trailing slash ends the last element, so "a/b/" gives "a/b" and not "a"; the result is
  // cleaned as well, so "./a//b" gives "a".
  for (const auto& c : cases) EXPECT_EQ(base::pathutil::Dir(c.in), c.want) << c.in;
}

TEST(MkdirAllTest, CreatesAncestorsAndRefusesAFileInTheWay) {
  std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "mkdirall";
  // The directory has a fixed name, so leftovers of an interrupted run are removed first;
  // otherwise the creation check could pass without creating anything.
  std::filesystem::remove_all(root);
  EXPECT_FALSE(base::pathutil::MkdirAll((root / "a/b/c").string(), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  EXPECT_FALSE(base::pathutil::MkdirAll((root / "a/b").string(), 0755));  // already there
  std::ofstream(root / "file") << "x";
  base::Error err = base::pathutil::MkdirAll((root / "file/d").string(), 0755);
  // The message names the element that blocks the way, ".../file", and not the longer path that
  // was asked for.
  EXPECT_EQ(err.Message(), "mkdir " + (root / "file").string() + ": not a directory");
  std::filesystem::remove_all(root);
}

// The account file is read directly, as glibc's files service reads it.
TEST(AccountHomeTest, ReadsThePasswdFile) {
  testsupport::TempDir dir;
  // User id 1000 appears twice: the "+nis" line comes first and must be skipped for alice to be
  // found, whose line also has blanks at both ends. The "short" line lacks a home field, so 1001
  // counts as unknown.
  const std::string passwd = dir.Write("passwd",
                                       "# accounts\n"
                                       "\n"
                                       "root:x:0:0:root:/root:/bin/bash\n"
                                       "+nis:x:1000:1000::/nis:/bin/sh\n"  // a compat entry names another database
                                       "  alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash  \n"
                                       "short:x:1001\n"
                                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                       "last:x:1002:1002::/home/last");
  struct Case {
    uid_t uid;
    std::string want;  // the home, or the error's text
    bool ok;
  } cases[] = {
      {0, "/root", true},
      {1000, "/home/alice", true},
      {65534, "/nonexistent", true},
      {1002, "/home/last", true},  // no line feed at the end
      {1001, "user: unknown userid 1001", false},
      {4242, "user: unknown userid 4242", false},
  };
  for (const auto& c : cases) {
    auto home = base::pathutil::AccountHome(c.uid, passwd);
    if (c.ok) {
      ASSERT_TRUE(home) << c.uid << ": " << home.error().Message();
      EXPECT_EQ(*home, c.want) << c.uid;
    } else {
      ASSERT_FALSE(home) << c.uid;
      EXPECT_EQ(home.error().Message(), c.want);
    }
  }
  // No account file at all is no entry, as glibc has it; one that cannot be read says why.
  auto missing = base::pathutil::AccountHome(7, (dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "user: unknown userid 7");
  // A directory is passed where a file is expected: it exists but cannot be read as one, and that
  // holds for root too, whom permission bits would not stop.
  auto unreadable = base::pathutil::AccountHome(7, dir.Path().string());
  ASSERT_FALSE(unreadable);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message is the reason and is left open.
  EXPECT_EQ(unreadable.error().Message().rfind("user: lookup userid 7: ", 0), 0u) << unreadable.error().Message();
}
