// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The completion scripts that `velctl completion` prints, driven through real
// bash, zsh and fish: one table of command lines and the words each shell
// offers for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <unistd.h>

#include "support/files.h"
#include "support/process.h"
#include "support/requirements.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;

// The shell's path on PATH, or empty.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// The offered words: a file's description (fish) and a directory's trailing
// slash dropped, duplicates merged.
std::set<std::string> words(const std::string& output) {
  std::set<std::string> out;
  std::stringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('\t'));
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    if (!line.empty()) out.insert(line);
  }
  return out;
}

struct Case {
  std::string line;  // the cursor is at its end
  std::set<std::string> expected;
};

const Case kCases[] = {
    // Commands and resources; hidden commands are not offered.
    {"velctl ",
     {"apply", "get", "create", "delete", "recover", "setup", "support-dump", "backup", "restore", "version"}},
    {"velctl s", {"setup", "support-dump"}},
    {"velctl get ", {"acme-certs", "ac", "nodes", "n", "tls-certs", "tc", "static-config", "sc"}},
    {"velctl delete ", {"node", "n", "tls-cert", "tc"}},
    {"velctl setup ", {"gen"}},
    // Options of the command at hand; help words are words like others.
    {"velctl apply --", {"--cluster", "--file", "--socket"}},
    {"velctl get nodes -h --det", {"--details"}},
    {"velctl setup --kubernetes.n", {"--kubernetes.namespace"}},
    // Values of options with a fixed set, in both forms.
    {"velctl get nodes --format ", {"json", "yaml", "toml", "text"}},
    {"velctl get nodes --format=y", {"--format=yaml"}},
    {"velctl get static-config --format=", {"--format=json", "--format=yaml", "--format=toml"}},
    {"velctl setup gen --log.format ", {"json", "common"}},
    {"velctl backup --archivetype ", {"tar", "zip"}},
    {"velctl restore --force=", {"--force=true", "--force=false"}},
    // Cluster names from VELMORA_HOME.
    {"velctl get nodes --cluster ", {"prod", "staging"}},
    {"velctl backup --cluster=p", {"--cluster=prod"}},
    // Paths.
    {"velctl apply --file ", {"certs", "conf.toml"}},
    {"velctl apply --file=co", {"--file=conf.toml"}},
    {"velctl setup gen --swarm.assetspath ", {"certs"}},
    // A plain word after the options is refused by the command: nothing.
    {"velctl get nodes x ", {}},
};

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velctl-completion-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    testsupport::WriteFile(root_ / "home/prod.yaml", "");
    testsupport::WriteFile(root_ / "home/staging.yaml", "");
    testsupport::WriteFile(root_ / "home/notes.txt", "");
    testsupport::WriteFile(root_ / "work/conf.toml", "");
    fs::create_directories(root_ / "work/certs");
    fs::create_directories(root_ / "fpath");
    for (const char* shell : {"bash", "zsh", "fish"}) {
      auto r = testsupport::Run({kVelctl, "completion", shell});
      ASSERT_EQ(r.status, 0) << r.err;
      testsupport::WriteFile(scriptPath(shell), r.out);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path scriptPath(const std::string& shell) const {
    return shell == "zsh" ? root_ / "fpath/_velctl" : root_ / ("velctl." + shell);
  }

  // The words `shell` offers for `line`.
  std::set<std::string> complete(const std::string& shell, const std::string& program, const std::string& line) {
    std::vector<std::string> argv;
    const std::string work = (root_ / "work").string();
    if (shell == "bash") {
      argv = {program, std::string(COMPLETION_DRIVERS) + "/bash-complete", scriptPath(shell).string(), work, line};
    } else if (shell == "zsh") {
      argv = {program, "-f", std::string(COMPLETION_DRIVERS) + "/zsh-complete", (root_ / "fpath").string(), work, line};
    } else {
      argv = {program, "--no-config",
              "-c",    "cd $argv[1]; and source $argv[2]; and complete -C $argv[3]",
              work,    scriptPath(shell).string(),
              line};
    }
    std::string path = fs::path(kVelctl).parent_path().string() + ":" + std::getenv("PATH");
    auto r = testsupport::Run(argv, {{"PATH", path}, {"VELMORA_HOME", (root_ / "home").string()}});
    EXPECT_EQ(r.status, 0) << shell << " " << line << ": " << r.err;
    return words(r.out);
  }

  void checkShell(const std::string& shell) {
    std::string program = findProgram(shell);
    VELCTL_NEEDS(!program.empty(), shell << " is not installed (scripts/install-deps)");
    for (const Case& c : kCases) EXPECT_EQ(complete(shell, program, c.line), c.expected) << shell << ": " << c.line;
  }

  fs::path root_;
};

TEST_F(Completion, Bash) {
  checkShell("bash");
}
TEST_F(Completion, Zsh) {
  checkShell("zsh");
}
TEST_F(Completion, Fish) {
  checkShell("fish");
}

TEST(CompletionCommand, ShellNameErrors) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"tcsh"}, {"bash", "zsh"}}) {
    std::vector<std::string> argv{kVelctl, "completion"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("velctl encountered an error: command completion error: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Completion answers from the command tree alone: quickly, and without
// reaching any cluster (the cluster named by the environment does not exist).
TEST(CompletionCommand, AnswersWithoutACluster) {
  auto r =
      testsupport::Run({kVelctl, "__complete", "--", "get", "nodes", "--format", ""}, {{"VELMORA_CLUSTER", "nowhere"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ":words\njson\nyaml\ntoml\ntext\n");
}

}  // namespace
