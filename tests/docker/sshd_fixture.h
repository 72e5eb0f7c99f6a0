// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Debian's sshd in front of the test daemon, for the tests of ssh:// Docker
// hosts: started on a free 127.0.0.1 port with its own host key, it takes one
// client key, whose forced command runs `docker system dial-stdio` against the
// daemon's socket. The client's key, configuration and known hosts are in the
// server's directory: an `ssh` placed first in a test's PATH adds `-F CONFIG`
// (OpenSSH finds ~/.ssh through the account database, not HOME, so the
// machine's own stays untouched) and records the arguments it was given.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docker/dockerd_fixture.h"
#include "support/requirements.h"

namespace dockertest {

class Sshd {
 public:
  // Starts the server for `daemon`; on failure returns null and says why in
  // `whyNot`.
  static std::unique_ptr<Sshd> Start(const Dockerd& daemon, std::string& whyNot);
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  int Port() const { return port_; }
  const std::string& User() const { return user_; }  // the account the client logs in as: this test's
  // ssh://USER@127.0.0.1:PORT
  std::string Host() const;
  // The directory of the recording `ssh`, and PATH with it first.
  std::filesystem::path BinDir() const { return dir_ / "bin"; }
  std::string PathWithWrapper() const;
  // The environment that has the docker command reach the daemon through
  // this server: DOCKER_HOST, PATH, and the command's own files in `cliDir`.
  std::map<std::string, std::string> CLIEnv(const std::filesystem::path& cliDir) const;

  // One run of the recording `ssh`: its process ID (which the real ssh keeps:
  // the wrapper execs it) and its arguments, before `-F CONFIG`.
  struct Call {
    pid_t pid = -1;
    std::vector<std::string> args;
  };
  std::vector<Call> Calls() const;
  // What each client asked the server to run, oldest first (the forced
  // command runs in its place).
  std::vector<std::string> RemoteCommands() const;

  // Replaces what the forced command runs with a shell script (it starts in
  // the server's directory); RestoreRemoteCommand puts dial-stdio back.
  void SetRemoteCommand(const std::string& script) const;
  void RestoreRemoteCommand() const;
  const std::filesystem::path& Dir() const { return dir_; }
  std::string LogTail() const;

 private:
  Sshd() = default;
  std::string start(const Dockerd& daemon);
  void stop();

  std::filesystem::path dir_;
  std::string user_;
  std::string dialStdio_;  // the default remote command
  int port_ = 0;
  pid_t pid_ = -1;
  bool hadPrivilegeDirectory_ = true;
};

// Base of suites that use the server: `Suite` (a DockerdSuite) with the
// server started beside its daemon on the first test's SetUp and stopped
// before it, and the remote command put back after each test.
template <class Suite>
class SshdSuite : public Suite {
 protected:
  static void TearDownTestSuite() {
    server_.reset();
    tried_ = false;
    Suite::TearDownTestSuite();
  }
  void SetUp() override {
    Suite::SetUp();
    daemon_ = Suite::Daemon();
    if (daemon_ != nullptr && !tried_) {
      tried_ = true;
      server_ = Sshd::Start(*daemon_, whyNot_);
    }
  }
  void TearDown() override {
    if (server_) server_->RestoreRemoteCommand();
    Suite::TearDown();
  }
  // Null when it cannot run here, and then SshdWhyNot() says why.
  static Sshd* Server() { return server_.get(); }
  static const std::string& SshdWhyNot() { return whyNot_; }

  Dockerd* daemon_ = nullptr;

 private:
  inline static std::unique_ptr<Sshd> server_;
  inline static std::string whyNot_;
  inline static bool tried_ = false;
};

}  // namespace dockertest

// Ends the test (skipped, or failed in CI) unless the daemon and the server
// of an SshdSuite run here.
#define VELCTL_NEEDS_SSHD()                   \
  VELCTL_NEEDS(daemon_ != nullptr, WhyNot()); \
  VELCTL_NEEDS(Server() != nullptr, SshdWhyNot())
