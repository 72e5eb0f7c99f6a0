// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// SIGINT and SIGTERM at several moments of every command that writes a file
// or makes a long call: the process dies by that signal, no temporary file is
// left, and the file it was replacing is untouched. Each moment is proven
// reached before the signal: the controller announces the call's arrival, or
// a preloaded shim (pause_shim.c) holds velctl at a connect or in the middle
// of writing a temporary and says so.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/devcontroller.h"
#include "support/files.h"
#include "support/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `dir` whose name marks a temporary sibling.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

bool waitFor(const fs::path& marker, pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (fs::exists(marker)) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "velctl ended before the moment, status " << status;
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the moment was not reached";
  return false;
}

class Interrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("velctl-int");
    const fs::path& d = dir_->Path();
    fast_ = new testsupport::DevController(DEVCONTROLLER_PATH, {"--socket", (d / "fast.sock").string()});
    slow_ = new testsupport::DevController(DEVCONTROLLER_PATH, {"--socket", (d / "slow.sock").string(), "--delay-ms",
                                                                "60000", "--arrival-file", (d / "arrived").string()});
    for (auto args : std::vector<std::vector<std::string>>{
             {"setup", "--cluster=a", "--swarm", "--swarm.hosts=127.0.0.1", "--output=a.zip"},
             {"setup", "--cluster=s", "--swarm", "--swarm.hosts=127.0.0.1", "--output=s.zip"},
             {"backup", "--socket=fast.sock", "--output=good"}}) {
      auto r = run(args);
      if (r.status != 0) throw std::runtime_error("velctl failed: " + r.err);
    }
    testsupport::WriteFile(d / "prev.tar", "the previous backup");
    testsupport::WriteFile(d / "prev.tar.gz", "the previous support dump");
    testsupport::WriteFile(d / "assets/ca.pem", "the previous UCP authority");
    testsupport::WriteFile(d / "ok.toml", "[log]\n  level = \"INFO\"\n");
    auto r = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    z.writestr('env.sh', 'export DOCKER_HOST=tcp://ucp.example:443\\n')\n"
         "    for n in ('ca.pem', 'cert.pem', 'key.pem'): z.writestr(n, n * 1000)\n",
         (d / "ucp.zip").string()});
    if (r.status != 0) throw std::runtime_error("unable to write the UCP bundle: " + r.err);
  }

  static void TearDownTestSuite() {
    delete slow_;
    delete fast_;
    delete dir_;
  }

  static std::map<std::string, std::string> env() {
    return {{"VELMORA_HOME", (*dir_ / "home").string()}, {"TERM", "dumb"}};
  }

  static testsupport::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "-C", dir_->Path().string()};
    for (const auto& [k, v] : env()) argv.push_back(k + "=" + v);
    argv.push_back(VELCTL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv);
  }

  // Starts velctl in the working directory with `extra` in its environment.
  static pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const auto& [k, v] : env()) vars[k] = v;
    for (const auto& [k, v] : extra) vars[k] = v;
    std::vector<std::string> envStore;
    for (const auto& [k, v] : vars) envStore.push_back(k + "=" + v);
    std::vector<std::string> argStore{VELCTL_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    argStore = testsupport::CommandLine(std::move(argStore));
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_->Path().c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    return pid;
  }

  static testsupport::TempDir* dir_;
  static testsupport::DevController* fast_;
  static testsupport::DevController* slow_;
};

testsupport::TempDir* Interrupt::dir_ = nullptr;
testsupport::DevController* Interrupt::fast_ = nullptr;
testsupport::DevController* Interrupt::slow_ = nullptr;

enum class Moment {
  connecting,    // held at the first connect, before the call
  inCall,        // the slow controller has the call
  writing,       // held in the middle of writing the first temporary
  writingSecond  // the same, in the second temporary (the first was renamed into place)
};

TEST_F(Interrupt, DiesBySignalLeavingNoTemporaryAndTheEarlierFile) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "--socket=" is completed per moment
    std::vector<Moment> moments;
    std::vector<std::string> kept;  // files that must stay as they were
  };
  const std::vector<std::string> gen = {"setup", "gen", "--cluster=a", "--bundle=a.zip", "--controllers=1",
                                        "--swarm.nodes=n1", "--swarm.ucpbundle=ucp.zip", "--swarm.assetspath=assets"};
  const std::vector<Case> cases = {
      {"backup", {"backup", "--output=prev", "--socket="}, {Moment::connecting, Moment::inCall, Moment::writing},
       {"prev.tar"}},
      {"support-dump", {"support-dump", "--output=prev", "--socket="},
       {Moment::connecting, Moment::inCall, Moment::writing}, {"prev.tar.gz"}},
      {"restore", {"restore", "--backup=good.tar", "--socket="}, {Moment::connecting, Moment::inCall}, {"good.tar"}},
      {"apply", {"apply", "--file=ok.toml", "--socket="}, {Moment::connecting, Moment::inCall}, {"ok.toml"}},
      {"setup", {"setup", "--cluster=s", "--swarm", "--swarm.hosts=127.0.0.1", "--output=s.zip", "--force"},
       {Moment::writing, Moment::writingSecond}, {"home/s.yaml"}},
      {"setup gen", gen, {Moment::writing}, {"assets/ca.pem"}},
  };
  const fs::path marker = *dir_ / "held";
  const fs::path arrived = *dir_ / "arrived";
  for (const Case& c : cases) {
    for (Moment moment : c.moments) {
      for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(c.name + ", moment " + std::to_string(static_cast<int>(moment)) + ", signal " +
                     std::to_string(sig));
        fs::remove(marker);
        fs::remove(arrived);
        std::vector<std::string> args = c.args;
        if (args.back() == "--socket=") args.back() += moment == Moment::inCall ? "slow.sock" : "fast.sock";
        // setup writes the bundle, then the cluster file: held in the bundle,
        // both stay; held in the cluster file, the bundle is already new.
        std::vector<std::string> kept = c.kept;
        if (c.name == "setup" && moment == Moment::writing) kept.push_back("s.zip");
        std::map<std::string, std::string> before;
        for (const auto& k : kept) before[k] = testsupport::ReadFile(*dir_ / k);

        std::map<std::string, std::string> extra;
        if (moment != Moment::inCall) {
          extra = {{"LD_PRELOAD", PAUSE_SHIM},
                   {"VELCTL_TEST_PAUSE_AT", moment == Moment::connecting ? "connect" : "write"},
                   {"VELCTL_TEST_PAUSE_SKIP", moment == Moment::writingSecond ? "1" : "0"},
                   {"VELCTL_TEST_PAUSE_MARKER", marker.string()}};
          // Under AddressSanitizer the shim comes ahead of its runtime, which
          // it forwards to; the runtime would refuse to start otherwise.
          if (const char* asan = std::getenv("ASAN_OPTIONS")) {
            extra["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
          } else {
            extra["ASAN_OPTIONS"] = "verify_asan_link_order=0";
          }
        }
        pid_t pid = start(args, extra);
        bool reached = waitFor(moment == Moment::inCall ? arrived : marker, pid);
        if (moment == Moment::writing || moment == Moment::writingSecond) {
          EXPECT_FALSE(temporaries(dir_->Path()).empty()) << "no temporary while writing";
        }
        ::kill(pid, reached ? sig : SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!reached) continue;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(temporaries(dir_->Path()), std::vector<std::string>{});
        for (const auto& k : kept) EXPECT_EQ(testsupport::ReadFile(*dir_ / k), before[k]) << k;
      }
    }
  }
}

}  // namespace
