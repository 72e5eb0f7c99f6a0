// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// `apply` and `get static-config` as an operator runs them, against a local
// controller: what is sent, what is read back, and how failures read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/client.h"
#include "support/files.h"
#include "support/devcontroller.h"
#include "support/process.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// A controller serving plaintext on a socket in its own directory.
class Controller {
 public:
  const std::string& Socket() const { return socket_; }

 private:
  TempDir dir_;
  std::string socket_ = dir_ / "api.sock";
  testsupport::DevController process_{DEVCONTROLLER_PATH, {"--socket", socket_}};
};

class ApplyTest : public ::testing::Test {
 protected:
  // Runs velctl in `cwd` (the work directory when empty), with no cluster
  // configuration of the user's own in reach.
  testsupport::ProcessResult velctl(std::vector<std::string> args, const std::string& cwd = "") {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                     cwd.empty() ? work_.Path().string() : cwd, kVelctl};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, {{"VELMORA_HOME", work_ / "home"}, {"APPLY_DIR", work_.Path().string()}});
  }

  // Applies `file` and expects silent success.
  void apply(const std::string& file, const std::string& cwd = "") {
    auto r = velctl({"apply", "--socket", controller_.Socket(), "--file", file}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }

  std::string get(const std::string& format) {
    auto r = velctl({"get", "sc", "--socket", controller_.Socket(), "--format", format});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  static std::string errorLine(const std::string& command, const std::string& message) {
    return "velctl encountered an error: command " + command + " error: " + message + "\n";
  }

  TempDir work_;
  Controller controller_;
};

constexpr const char* kLogOnlyJSON =
    R"({"global":{"checkNewVersion":true},"serversTransport":{"maxIdleConnsPerHost":200},)"
    R"("providers":{"providersThrottleDuration":2000000000},"log":{"level":"DEBUG","format":"common"},)"
    R"("cluster":{"cleanup":{"gracePeriod":3600000000000}}})";

TEST_F(ApplyTest, PresetsAreSentBesideTheFileAndReadBack) {
  testsupport::WriteFile(work_ / "log.toml", "[log]\n  level = \"DEBUG\"\n");
  apply(work_ / "log.toml");
  EXPECT_EQ(get("json"), std::string(kLogOnlyJSON) + "\n");
  EXPECT_EQ(get("yaml"),
            "configuration:\n"
            "  global:\n"
            "    checkNewVersion: true\n"
            "  serversTransport:\n"
            "    maxIdleConnsPerHost: 200\n"
            "  providers:\n"
            "    providersThrottleDuration: 2s\n"
            "  log:\n"
            "    level: DEBUG\n"
            "    format: common\n"
            "cluster:\n"
            "  cleanup:\n"
            "    gracePeriod: 1h0m0s\n");

  // The file overrides a preset; false is the zero value, so the section
  // remains but the key does not. The path is expanded from the environment.
  testsupport::WriteFile(work_ / "global.yaml", "global:\n  checkNewVersion: false\n");
  apply("$APPLY_DIR/global.yaml");
  EXPECT_EQ(get("json").rfind(R"({"global":{},"serversTransport":)", 0), 0u);
}

TEST_F(ApplyTest, OtherFormatsOfTheStaticConfiguration) {
  testsupport::WriteFile(work_ / "log.toml", "[log]\n  level = \"DEBUG\"\n");
  apply(work_ / "log.toml");
  std::string toml = get("toml");
  EXPECT_NE(toml.find("[global]"), std::string::npos) << toml;
  EXPECT_NE(toml.find("providersThrottleDuration = \"2s\""), std::string::npos) << toml;
  EXPECT_NE(toml.find("gracePeriod = 3600000000000"), std::string::npos) << toml;
  // Every top-level field is a section or a map, which shell lines cannot show.
  EXPECT_EQ(get("env"), "");

  auto text = velctl({"get", "static-config", "--socket", controller_.Socket(), "--format", "text"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err,
            errorLine("static-config", "unable to write static config: no renderer found for \"text\""));
}

TEST_F(ApplyTest, FullFixturesInBothFormatsSendTheSameConfiguration) {
  const std::string fixtures = std::string(VELCTL_SOURCE_DIR) + "/tests/staticconfig/fixtures/";
  // The fixtures name certs/backend-ca.pem, found from the current directory.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBbackendCA\n-----END CERTIFICATE-----\n";
  testsupport::WriteFile(work_ / "certs/backend-ca.pem", pem);

  apply(fixtures + "full.toml");
  std::string fromToml = get("json");
  std::string yaml = get("yaml");
  apply(fixtures + "full.yaml");
  EXPECT_EQ(get("json"), fromToml);
  EXPECT_EQ(get("yaml"), yaml);

  // Both certificate authorities arrive as PEM text, in the file's order.
  EXPECT_NE(fromToml.find(R"("rootCAs":["-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIRAKa3\n-----END CERTIFICATE-----",)"
                          R"("-----BEGIN CERTIFICATE-----\nMIIBbackendCA\n-----END CERTIFICATE-----\n"])"),
            std::string::npos)
      << fromToml;
  EXPECT_NE(fromToml.find(R"("maxIdleConnsPerHost":150)"), std::string::npos);
  EXPECT_NE(fromToml.find(R"("cluster":{"cleanup":{"gracePeriod":5400000000000},"swarm":{"networkdiscovery":true}})"),
            std::string::npos);

  // YAML nests the core sections under "configuration" and prints durations as text.
  EXPECT_EQ(yaml.rfind("configuration:\n  global:\n    checkNewVersion: true\n", 0), 0u) << yaml;
  EXPECT_NE(yaml.find("\nauthSources:\n  corp:\n"), std::string::npos);
  EXPECT_NE(yaml.find("\ncluster:\n  cleanup:\n    gracePeriod: 1h30m0s\n"), std::string::npos);
  EXPECT_NE(yaml.find("responseHeaderTimeout: 2m30s\n"), std::string::npos);
}

TEST_F(ApplyTest, RootCAEntries) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBfile\n-----END CERTIFICATE-----\n";
  testsupport::WriteFile(work_ / "ca.pem", pem);
  fs::create_directories(work_.Path() / "cadir");
  // The configuration file lives elsewhere; its entries are found from the
  // current directory, unexpanded.
  testsupport::WriteFile(work_ / "conf/ca.pem", "beside the configuration file");
  testsupport::WriteFile(work_ / "conf/cas.yaml",
            "serversTransport:\n"
            "  rootCAs:\n"
            "  - ca.pem\n"
            "  - \"-----BEGIN CERTIFICATE-----\\nMIIBtext\\n-----END CERTIFICATE-----\"\n"
            "  - no-such-file.pem\n"
            "  - $APPLY_DIR/ca.pem\n");
  apply(work_ / "conf/cas.yaml");
  EXPECT_NE(get("json").find(R"("rootCAs":["-----BEGIN CERTIFICATE-----\nMIIBfile\n-----END CERTIFICATE-----\n",)"
                             R"("-----BEGIN CERTIFICATE-----\nMIIBtext\n-----END CERTIFICATE-----",)"
                             R"("no-such-file.pem","$APPLY_DIR/ca.pem"])"),
            std::string::npos);

  // A directory cannot be read: nothing is sent.
  testsupport::WriteFile(work_ / "dir.yaml", "serversTransport:\n  rootCAs:\n  - ca.pem\n  - cadir\n");
  auto r = velctl({"apply", "--socket", controller_.Socket(), "--file", work_ / "dir.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorLine("apply",
                             "unable to apply configuration: unable to load files content into configuration: "
                             "unable to load RootCAs: unable to read content: read cadir: is a directory"));
  EXPECT_NE(get("json").find("no-such-file.pem"), std::string::npos);
}

TEST_F(ApplyTest, FileErrorsComeBeforeAnyConnection) {
  testsupport::WriteFile(work_ / "empty.toml", "");
  testsupport::WriteFile(work_ / "conf.json", "{}");
  testsupport::WriteFile(work_ / "nested.yaml", "log:\n  level: DEBUG\n  colour: red\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing file"},
      {{"--file", work_ / "absent.toml"},
       "unable to parse configuration: open " + (work_ / "absent.toml").string() + ": no such file or directory"},
      {{"--file", work_ / "conf.json"}, "unable to parse configuration: unsupported file extension: " + (work_ / "conf.json").string()},
      {{"--file", work_ / "empty.toml"}, "unable to parse configuration: no configuration found in file: " + (work_ / "empty.toml").string()},
      {{"--file", work_ / "nested.yaml"}, "unable to parse configuration: field not found, node: colour"},
  };
  for (const Case& c : cases) {
    // No cluster configuration and no reachable socket: only the file is looked at.
    std::vector<std::string> args = {"apply", "--cluster", "nowhere"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velctl(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, errorLine("apply", c.message));
  }
}

TEST_F(ApplyTest, UnreachableControllerAndBadStoredConfiguration) {
  testsupport::WriteFile(work_ / "log.toml", "[log]\n  level = \"DEBUG\"\n");
  auto r = velctl({"apply", "--socket", work_ / "absent.sock", "--file", work_ / "log.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("command apply error: unable to apply configuration: unable to apply new configuration: "
                       "rpc error: code = Unavailable desc = "),
            std::string::npos)
      << r.err;

  auto get = velctl({"get", "sc", "--socket", work_ / "absent.sock"});
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find("command sc error: unable to get static configuration: rpc error: code = Unavailable"),
            std::string::npos)
      << get.err;

  // A stored duration that is neither a count nor a duration text.
  auto client = api::NewUNIXClient(controller_.Socket());
  ASSERT_TRUE(client.has_value());
  ASSERT_FALSE(client->Apply(R"({"providers":{"providersThrottleDuration":"soon"}})"));
  auto bad = velctl({"get", "sc", "--socket", controller_.Socket()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("velctl encountered an error: command sc error: unable to deserialize static configuration: ", 0),
            0u)
      << bad.err;
}

}  // namespace
