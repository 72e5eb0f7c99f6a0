// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A real Docker daemon in Swarm mode for tests that must meet the real thing:
// started at most once per test program, in a temporary directory, reachable
// over its own Unix socket and over TCP with mutual TLS, and stopped by its
// pid when the suite ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace dockertest {

// A port free on `address` at the time of asking; a server that binds it
// soon after is unlikely to meet another there, and a collision shows as a
// clear start-up failure. 0 when the address cannot be bound (no IPv6
// loopback).
int FreePort(const char* address = "127.0.0.1");

// Starts a server program (argv[0] a full path) with both outputs in `log`,
// to be ended with StopServer (SIGTERM, then SIGKILL after `grace`); it also
// ends when the test program does; `env` ("NAME=value") is added to the
// test's environment. Returns -1 when it cannot fork.
pid_t StartServer(std::vector<std::string> args, const std::filesystem::path& log,
                  const std::vector<std::string>& env = {});
void StopServer(pid_t pid, std::chrono::seconds grace);
// The last `bytes` of a file, for messages.
std::string Tail(const std::filesystem::path& file, size_t bytes);

// The full path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);

// Runs `argv` (argv[0] looked up on PATH) with `env` applied, cut short after
// `seconds`.
testsupport::ProcessResult RunFor(int seconds, std::vector<std::string> argv,
                                  const std::map<std::string, std::string>& env = {}, const std::string& input = "");

class Dockerd {
 public:
  // Starts the daemon and makes it a Swarm manager; on failure returns null
  // and says why in `whyNot`.
  static std::unique_ptr<Dockerd> Start(std::string& whyNot);
  ~Dockerd();
  Dockerd(const Dockerd&) = delete;
  Dockerd& operator=(const Dockerd&) = delete;

  const std::string& UnixHost() const { return unixHost_; }  // unix://...
  // tcp://127.0.0.1:PORT, TLS only; its certificate names 127.0.0.1 and
  // dockerd.test (a name that only a test's proxy resolves).
  const std::string& TCPHost() const { return tcpHost_; }
  // tcp://[::1]:PORT, the same TLS listener on the IPv6 loopback address
  // (its certificate names ::1 too); empty where the system has none.
  const std::string& TCP6Host() const { return tcp6Host_; }
  const std::string& NodeID() const { return nodeID_; }      // the one manager, as docker reports it

  // DOCKER_CERT_PATH directories (ca.pem, cert.pem, key.pem): the right
  // material; a client certificate from another authority; and an authority
  // that did not issue the daemon's certificate.
  std::filesystem::path ClientCerts() const { return dir_ / "client"; }
  std::filesystem::path ForeignClientCerts() const { return dir_ / "foreign-client"; }
  std::filesystem::path ForeignAuthorityCerts() const { return dir_ / "foreign-authority"; }
  // The daemon's own certificate and key (PEM files), which another server
  // on 127.0.0.1 can show to the daemon's clients.
  std::filesystem::path ServerCert() const { return dir_ / "pki" / "server.pem"; }
  std::filesystem::path ServerKey() const { return dir_ / "pki" / "server-key.pem"; }

  // The environment that points the docker command at this daemon's socket
  // and keeps its own files inside the daemon's directory.
  std::map<std::string, std::string> CLIEnv() const;
  // The docker command against the Unix socket.
  testsupport::ProcessResult Docker(std::vector<std::string> args, const std::string& input = "") const;

 private:
  Dockerd() = default;
  std::string start();
  void stop();

  std::filesystem::path dir_;
  std::string unixHost_, tcpHost_, tcp6Host_, nodeID_;
  pid_t pid_ = -1;
  bool hadRunDirectory_ = true, hadGatewayBridge_ = true;
};

// Base of suites that use the daemon: it is started on first use and stopped
// after the suite's last test.
class DockerdSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite();
  // The shared daemon, started on the first call; null when it cannot run
  // here, and then WhyNot() says why.
  static Dockerd* Daemon();
  static const std::string& WhyNot() { return whyNot_; }

 private:
  static std::unique_ptr<Dockerd> daemon_;
  static std::string whyNot_;
  static bool tried_;
};

}  // namespace dockertest
