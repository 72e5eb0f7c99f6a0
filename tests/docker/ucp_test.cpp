// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/ucp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

class UCPBundle : public ::testing::Test {
 protected:
  // Writes a ZIP bundle with the given entries and returns its path.
  std::string bundle(const std::vector<archive::Entry>& entries, const std::string& name = "bundle.zip") {
    // The archive is built in memory and written out in one go. A second call with the same name
    // replaces the earlier file, so a test that needs two bundles at once must name them.
    base::StringWriter out;
    auto writer = archive::NewWriter(out, archive::kZip);
    EXPECT_TRUE(writer.has_value());
    for (const auto& e : entries) EXPECT_FALSE((*writer)->AddFile(e.name, e.content));
    // A ZIP file's central directory comes after its entries, so the text is taken only once the
    // writer is closed.
    EXPECT_FALSE((*writer)->Close());
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << out.Text();
    return path;
  }

  static std::string read(const std::string& path) {
    // Binary mode keeps every byte as stored. A missing file reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static unsigned mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700
    // also catches those.
    return st.st_mode & 07777;
  }

  testsupport::TempDir tmp_{"ucp_test"};
  // Must stay below tmp_, since members are initialised in the order of declaration.
  fs::path dir_ = tmp_.Path();
};

// The contents are not real PEM, so these tests pass only while the extraction copies them without
// parsing.
const std::vector<archive::Entry> kCerts = {
    {"ca.pem", "CA PEM\n"}, {"cert.pem", "CERT PEM\n"}, {"key.pem", "KEY PEM\n"}};

std::vector<archive::Entry> withEnv(const std::string& envSh) {
  std::vector<archive::Entry> entries = {{"env.sh", envSh}};
  entries.insert(entries.end(), kCerts.begin(), kCerts.end());
  return entries;
}

TEST_F(UCPBundle, CopiesTheFilesOwnerOnlyAndOverwritesThem) {
  // README stands for an entry the extraction does not need, and the CRLF line ends must not leave
  // a carriage return on the host. The key's length of 8 is given because a plain literal would
  // end at the NUL, after "KEY".
  std::string path =
      bundle({{"README", "ignored"},
              {"env.sh", "#!/bin/sh\r\nexport DOCKER_TLS_VERIFY=1\r\nexport DOCKER_HOST=tcp://ucp.example:443\r\n"},
              {"ca.pem", "CA PEM\n"},
              {"cert.pem", "CERT PEM\n"},
              {"key.pem", std::string("KEY\0PEM\n", 8)}});
  // Neither level exists yet, so the parent has to be created as well.
  std::string assets = (dir_ / "deep" / "assets").string();
  auto info = docker::ExtractUCPBundle(path, assets);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->Host, "tcp://ucp.example:443");
  EXPECT_EQ(info->CAPath, assets + "/ca.pem");
  EXPECT_EQ(info->KeyPath, assets + "/key.pem");
  EXPECT_EQ(info->CertPath, assets + "/cert.pem");
  EXPECT_EQ(read(info->CAPath), "CA PEM\n");
  EXPECT_EQ(read(info->CertPath), "CERT PEM\n");
  EXPECT_EQ(read(info->KeyPath), std::string("KEY\0PEM\n", 8));
  // The mode must be exactly 0700 for the files and for both new directories; a key at 0600 would
  // fail too.
  for (const std::string& p : {info->CAPath, info->KeyPath, info->CertPath, assets, (dir_ / "deep").string()}) {
    EXPECT_EQ(mode(p), 0700u) << p;
  }

  // A second import replaces the files whole.
  std::string second = bundle(withEnv("export DOCKER_HOST=tcp://other:443"), "second.zip");
  auto again = docker::ExtractUCPBundle(second, assets);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->Host, "tcp://other:443");
  // Old and new key are both eight bytes long and differ only in NUL against space, so the content
  // is compared, not the size.
  EXPECT_EQ(read(again->KeyPath), "KEY PEM\n");
  // Three entries: neither env.sh nor README was copied, and no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(assets), fs::directory_iterator()), 3);
}

TEST_F(UCPBundle, HostIsTheFirstExportLineAsWritten) {
  // Too long for the line scanner. Placed after the host line it does no harm, because the search
  // has already ended; placed before it, the scan fails.
  const std::string longLine(70000, '#');
  struct Case {
    std::string envSh;
    std::string host;   // expected host, or
    std::string error;  // expected error
  };
  // A line counts only if it starts with exactly "export DOCKER_HOST=". In the third case the
  // missing export, the indent and the spaces around "=" rule out three lines, which leaves
  // "last". Quotes and trailing comments stay part of the value.
  const std::vector<Case> cases = {
      {"export DOCKER_HOST=tcp://a:443\nexport DOCKER_HOST=tcp://b:443\n", "tcp://a:443", ""},
      {"export DOCKER_HOST=\"tcp://q:443\" # ucp\n", "\"tcp://q:443\" # ucp", ""},
      {"DOCKER_HOST=tcp://x\n  export DOCKER_HOST=tcp://y\nexport DOCKER_HOST = tcp://z\nexport DOCKER_HOST=last",
       "last", ""},
      {"export DOCKER_HOST=tcp://crlf:443\r\n", "tcp://crlf:443", ""},
      {"export DOCKER_HOST=tcp://a:443\n" + longLine + "\n", "tcp://a:443", ""},
      {"export DOCKER_TLS_VERIFY=1\n", "", "unable to extract UCP host: DOCKER_HOST variable not found"},
      {"", "", "unable to extract UCP host: DOCKER_HOST variable not found"},
      {longLine + "\nexport DOCKER_HOST=tcp://a:443\n", "", "unable to extract UCP host: unable to scan env.sh file: "},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case gets its own assets directory, so files from an earlier one cannot influence it.
    auto info = docker::ExtractUCPBundle(bundle(withEnv(c.envSh)), (dir_ / ("assets" + std::to_string(i))).string());
    if (c.error.empty()) {
      ASSERT_TRUE(info.has_value()) << i << ": " << info.error().Message();
      EXPECT_EQ(info->Host, c.host) << i;
    } else {
      ASSERT_FALSE(info.has_value()) << i;
      EXPECT_THAT(info.error().Message(), StartsWith(c.error)) << i;
    }
  }
}

TEST_F(UCPBundle, FailuresNameTheStepAndWriteNothing) {
  const std::string env = "export DOCKER_HOST=tcp://u:443\n";
  struct Case {
    std::vector<archive::Entry> entries;
    std::string error;
  };
  // Each of the first four cases lacks one needed entry.
  const std::vector<Case> cases = {
      {kCerts, "unable to read env.sh file in UCP bundle: file does not exist"},
      {{{"env.sh", env}, {"cert.pem", "c"}, {"key.pem", "k"}}, "unable to read ca: file does not exist"},
      {{{"env.sh", env}, {"ca.pem", "a"}, {"cert.pem", "c"}}, "unable to read private key: file does not exist"},
      {{{"env.sh", env}, {"ca.pem", "a"}, {"key.pem", "k"}}, "unable to read certificate: file does not exist"},
      // Names match exactly.
      {{{"env.sh", env}, {"CA.pem", "a"}, {"sub/ca.pem", "a"}, {"cert.pem", "c"}, {"key.pem", "k"}},
       "unable to read ca: file does not exist"},
  };
  // One path serves all cases, because each checks that it was not created and so leaves it absent
  // for the next.
  const std::string assets = (dir_ / "assets").string();
  for (const Case& c : cases) {
    auto info = docker::ExtractUCPBundle(bundle(c.entries), assets);
    ASSERT_FALSE(info.has_value()) << c.error;
    EXPECT_EQ(info.error().Message(), c.error);
    // The added prefix must not hide the cause: callers can still test for notExist.
    EXPECT_TRUE(info.error().Is(base::ErrorTag::notExist));
    EXPECT_FALSE(fs::exists(assets)) << c.error;
  }

  auto missing = docker::ExtractUCPBundle((dir_ / "nope.zip").string(), assets);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Message(), StartsWith("unable to read bundle content: "));

  // This file can be read, so the failure comes from opening it as an archive and carries a
  // different prefix from the missing bundle above.
  std::ofstream(dir_ / "not.zip") << "just text";
  auto notZip = docker::ExtractUCPBundle((dir_ / "not.zip").string(), assets);
  ASSERT_FALSE(notZip.has_value());
  EXPECT_THAT(notZip.error().Message(), StartsWith("unable to extract bundle: unable to create reader: "));

  // An assets path below a regular file cannot be created.
  std::ofstream(dir_ / "file") << "x";
  // The bundle is complete, so only the path can fail. A regular file as parent stops even root,
  // which permission bits would not.
  auto blocked = docker::ExtractUCPBundle(bundle(withEnv(env)), (dir_ / "file" / "assets").string());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_THAT(blocked.error().Message(), StartsWith("unable to create assets path: "));
}

}  // namespace
