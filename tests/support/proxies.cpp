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

const char* program(ProxyServer::Kind kind) {
  return kind == ProxyServer::Kind::httpConnect ? "/usr/bin/tinyproxy" : "/usr/bin/microsocks";
}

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
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

bool ProxyServer::Available(Kind kind) { return ::access(program(kind), X_OK) == 0; }

ProxyServer::ProxyServer(Kind kind, const std::string& user, const std::string& password,
                         const std::map<std::string, std::string>& hosts)
    : kind_(kind), user_(user), password_(password) {
  if (!Available(kind)) throw std::runtime_error(std::string(program(kind)) + " is not installed");
  port_ = freePort();
  const std::string log = (dir_ / "log").string();
  std::vector<std::string> args = {program(kind)};
  if (kind == Kind::httpConnect) {
    // No ConnectPort line: tunnels to every port are allowed.
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Connect\nLogFile \"" + log +
                         "\"\nPidFile \"" + (dir_ / "pid").string() + "\"\nMaxClients 20\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    args.insert(args.end(), {"-d", "-c", dir_.Write("tinyproxy.conf", config)});
  } else {
    args.insert(args.end(), {"-i", "127.0.0.1", "-p", std::to_string(port_)});
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
  }
  if (!hosts.empty()) {
    std::string lines = "127.0.0.1 localhost\n";
    for (const auto& [name, address] : hosts) lines += address + " " + name + "\n";
    args = WithHostsFile(dir_.Write("hosts", lines), args);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // microsocks logs to its standard error.
    ::dup2(logFd, STDERR_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw std::runtime_error(std::string(program(kind)) + " did not start: " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProxyServer::~ProxyServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string ProxyServer::URL(bool withCredentials) const {
  std::string url = kind_ == Kind::httpConnect ? "http://" : "socks5://";
  if (withCredentials && !user_.empty()) url += user_ + ":" + password_ + "@";
  return url + "127.0.0.1:" + std::to_string(port_);
}

std::string ProxyServer::Log() const { return ReadFile(dir_ / "log"); }

}  // namespace testsupport
