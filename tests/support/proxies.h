// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Real proxy servers for tests, on loopback ports of their own: tinyproxy
// (HTTP CONNECT, optionally with Basic credentials), the same behind socat's
// TLS listener (a proxy reached over TLS, with the certificate the test
// gives) and microsocks (SOCKS5, optionally with a user name and password).
// Each logs what it carried, so a test can show that a connection went
// through it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"

namespace testsupport {

class ProxyServer {
 public:
  enum class Kind { httpConnect, socks5, httpsConnect };
  // What an https proxy shows in its TLS handshakes (PEM).
  struct Identity {
    std::string certPem;
    std::string keyPem;
  };
  // Starts the proxy with the given credentials (none when `user` is empty)
  // and returns once it accepts connections; throws std::runtime_error when
  // a program is missing or does not start within 10 seconds, or when an
  // https proxy has no identity. `hosts` (name -> address) are names the
  // proxy resolves: it then runs in a mount namespace of its own whose
  // /etc/hosts holds them (WithHostsFile), so that a test can name peers
  // that only the proxy knows.
  ProxyServer(Kind kind, const std::string& user = "", const std::string& password = "",
              const std::map<std::string, std::string>& hosts = {}, const Identity& identity = {});
  ~ProxyServer();  // stops the proxy
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT", "https://127.0.0.1:PORT" or
  // "socks5://127.0.0.1:PORT", with the credentials when `withCredentials`.
  std::string URL(bool withCredentials = true) const;
  // What the proxy logged so far (for an https proxy, tinyproxy's log then
  // socat's: what is new is not only at the end).
  std::string Log() const;

  // Whether the machine has the programs.
  static bool Available(Kind kind);

 private:
  Kind kind_;
  std::string user_;
  std::string password_;
  TempDir dir_{"velctl-proxy"};
  uint16_t port_ = 0;
  // Each program started, the leader of a process group of its own (socat
  // forks one process per connection).
  std::vector<pid_t> pids_;
};

}  // namespace testsupport
