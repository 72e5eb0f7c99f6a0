// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "support/proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/private_root.h"

namespace testsupport {

namespace {

// Absolute paths, since startProgram uses execv, which does not search PATH; Available checks
// these same paths.
constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";
constexpr const char* kSocat = "/usr/bin/socat";

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port free at the time of asking; the proxy takes it right after.
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  // Binding to port 0 lets the kernel choose, and getsockname then overwrites `address` with the
  // port it assigned.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The test is a full TCP connection, closed at once without sending anything, so the server sees
// an extra empty connection for a successful try.
bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Ends a program started below, with what it forked.
void stopProgram(pid_t pid) {
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Starts `args` in a process group of its own, its output appended to
// `log`, and waits until it accepts connections on `port`.
pid_t startProgram(std::vector<std::string> args, const std::string& log, uint16_t port) {
  // The pointers refer to the strings in `args`, which must not change before execv. Building them
  // ahead of fork spares the child any allocation, which could deadlock if another thread held the
  // heap lock.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // O_APPEND matters because tinyproxy also opens this file as its LogFile: captured output is
  // added at the end instead of overwriting what is there.
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Both parent and child call setpgid, so whichever runs first, the group exists before the
  // parent can signal it through stopProgram.
  if (pid == 0) {
    ::setpgid(0, 0);
    // microsocks and socat log to their standard error.
    ::dup2(logFd, STDERR_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(logFd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port)) {
    int status = 0;
    // WNOHANG checks for an early exit without blocking, so a program that fails at once is
    // reported within about one 20 ms round instead of after the full 10 seconds.
    if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      stopProgram(pid);
      throw std::runtime_error(args[0] + " did not start: " + ReadFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

}  // namespace

bool ProxyServer::Available(Kind kind) {
  switch (kind) {
    case Kind::httpConnect:
      return ::access(kTinyproxy, X_OK) == 0;
    case Kind::socks5:
      return ::access(kMicrosocks, X_OK) == 0;
    case Kind::httpsConnect:
      return ::access(kTinyproxy, X_OK) == 0 && ::access(kSocat, X_OK) == 0;
  }
  return false;
}

ProxyServer::ProxyServer(Kind kind, const std::string& user, const std::string& password,
                         const std::map<std::string, std::string>& hosts, const Identity& identity)
    : kind_(kind), user_(user), password_(password) {
  if (!Available(kind)) throw std::runtime_error("the proxy's programs are not installed");
  if (kind == Kind::httpsConnect && (identity.certPem.empty() || identity.keyPem.empty())) {
    throw std::runtime_error("an https proxy needs a certificate and a key");
  }
  port_ = freePort();
  // An https proxy is tinyproxy on a port of its own behind socat's TLS
  // listener, which carries each connection to it.
  const uint16_t proxyPort = kind == Kind::httpsConnect ? freePort() : port_;
  // Both tinyproxy and microsocks end up writing here, which lets Log read one name for either
  // kind.
  const std::string log = (dir_ / "log").string();
  std::vector<std::string> args;
  if (kind == Kind::socks5) {
    args = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
  } else {
    // No ConnectPort line: tunnels to every port are allowed.
    std::string config = "Port " + std::to_string(proxyPort) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Connect\nLogFile \"" + log +
                         "\"\nPidFile \"" + (dir_ / "pid").string() + "\"\nMaxClients 20\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    // -d keeps tinyproxy in the foreground. If it detached, the forked pid would exit and
    // startProgram would take that for a failed start.
    args = {kTinyproxy, "-d", "-c", dir_.Write("tinyproxy.conf", config)};
  }
  if (!hosts.empty()) {
    std::string lines = "127.0.0.1 localhost\n";
    for (const auto& [name, address] : hosts) lines += address + " " + name + "\n";
    // The wrapper runs through a chain of execs, so the pid from startProgram ends up being the
    // proxy's. The replaced names apply to the proxy alone; the test process still resolves with
    // the machine's file.
    args = WithHostsFile(dir_.Write("hosts", lines), args);
  }
  pids_.push_back(startProgram(args, log, proxyPort));
  // socat starts second, when tinyproxy already accepts, so a connection through the TLS port
  // finds its target ready. It connects to a numeric address and therefore needs no hosts file.
  if (kind == Kind::httpsConnect) {
    const std::string cert = dir_.Write("proxy.pem", identity.certPem);
    const std::string key = dir_.Write("proxy.key", identity.keyPem);
    try {
      pids_.push_back(startProgram({kSocat,
                                    "OPENSSL-LISTEN:" + std::to_string(port_) +
                                        ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + cert + ",key=" + key,
                                    "TCP:127.0.0.1:" + std::to_string(proxyPort)},
                                   (dir_ / "socat.log").string(), port_));
    } catch (...) {
      // A constructor that throws never gets its destructor run, so the tinyproxy already started
      // has to be stopped here. It is the sole entry, as the failed start added none.
      stopProgram(pids_.front());
      throw;
    }
  }
}

ProxyServer::~ProxyServer() {
  // Reverse order stops the TLS listener before the proxy behind it. This body runs before the
  // members are destroyed, so dir_ still exists while the programs shut down.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) stopProgram(*pid);
}

std::string ProxyServer::URL(bool withCredentials) const {
  std::string url = kind_ == Kind::httpConnect ? "http://" : kind_ == Kind::httpsConnect ? "https://" : "socks5://";
  // User and password go in verbatim, without percent-encoding, so they must not contain
  // characters such as "@" or "/" that would change how the URL is parsed.
  if (withCredentials && !user_.empty()) url += user_ + ":" + password_ + "@";
  return url + "127.0.0.1:" + std::to_string(port_);
}

// The files are read afresh at each call, so lines a proxy has yet to write are absent. For https,
// socat's lines follow all of tinyproxy's and are not merged by time.
std::string ProxyServer::Log() const {
  std::string log = ReadFile(dir_ / "log");
  if (kind_ == Kind::httpsConnect) log += ReadFile(dir_ / "socat.log");
  return log;
}

}  // namespace testsupport
