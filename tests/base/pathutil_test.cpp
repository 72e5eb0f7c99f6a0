#include "base/pathutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace {

TEST(ExpandTest, EnvironmentAndHome) {
  ::setenv("PU_DIR", "/srv/data", 1);
  ::setenv("PU_EMPTY", "", 1);
  ::unsetenv("PU_UNSET");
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
  for (const auto& c : cases) EXPECT_EQ(base::pathutil::Expand(c.in), c.want) << c.in;
}

TEST(FindTest, FirstExistingCandidate) {
  testsupport::TempDir dir("pathutil");
  std::string second = dir.Write("second.sock", "x");
  std::string third = dir.Write("third.sock", "x");

  auto found = base::pathutil::Find({(dir / "first.sock").string(), second, third});
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.path, second);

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
  EXPECT_EQ(base::pathutil::Join("", ""), "");
}

}  // namespace

TEST(DirTest, MatchesGoFilepathDir) {
  struct {
    std::string in, want;
  } cases[] = {{"a", "."}, {"a/b", "a"}, {"/a", "/"}, {"a/b/", "a/b"}, {"./a//b", "a"}, {"/", "/"}, {"", "."}};
  for (const auto& c : cases) EXPECT_EQ(base::pathutil::Dir(c.in), c.want) << c.in;
}

TEST(MkdirAllTest, CreatesAncestorsAndRefusesAFileInTheWay) {
  std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "mkdirall";
  std::filesystem::remove_all(root);
  EXPECT_FALSE(base::pathutil::MkdirAll((root / "a/b/c").string(), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  EXPECT_FALSE(base::pathutil::MkdirAll((root / "a/b").string(), 0755));  // already there
  std::ofstream(root / "file") << "x";
  base::Error err = base::pathutil::MkdirAll((root / "file/d").string(), 0755);
  EXPECT_EQ(err.Message(), "mkdir " + (root / "file").string() + ": not a directory");
  std::filesystem::remove_all(root);
}
