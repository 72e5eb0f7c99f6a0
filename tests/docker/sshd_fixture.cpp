// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/sshd_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace dockertest {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr int kCommandSeconds = 30;
// sshd refuses to start without its privilege separation directory, which
// the system's service would make.
const fs::path kPrivilegeDirectory = "/run/sshd";

bool accepts(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

}  // namespace

std::unique_ptr<Sshd> Sshd::Start(const Dockerd& daemon, std::string& whyNot) {
  if (::geteuid() != 0) {
    whyNot = "sshd needs root";
    return nullptr;
  }
  for (const char* program : {"/usr/sbin/sshd", "ssh", "ssh-keygen"}) {
    if (FindProgram(program).empty() || ::access(FindProgram(program).c_str(), X_OK) != 0) {
      whyNot = std::string(program) + " is not installed (scripts/install-deps installs openssh-server)";
      return nullptr;
    }
  }
  std::unique_ptr<Sshd> server(new Sshd());
  whyNot = server->start(daemon);
  if (!whyNot.empty()) return nullptr;  // the destructor stops what did start
  return server;
}

std::string Sshd::start(const Dockerd& daemon) {
  std::string pattern = "/tmp/sshd.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot create a temporary directory";
  dir_ = pattern;
  hadPrivilegeDirectory_ = fs::exists(kPrivilegeDirectory);
  if (!hadPrivilegeDirectory_) {
    std::error_code ec;
    fs::create_directory(kPrivilegeDirectory, ec);
    if (ec) return "cannot create " + kPrivilegeDirectory.string() + ": " + ec.message();
    ::chmod(kPrivilegeDirectory.c_str(), 0755);
  }
  user_ = "root";  // Start runs as root alone

  for (const char* key : {"host_key", "client_key"}) {
    auto r = RunFor(kCommandSeconds,
                    {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key, "-f", (dir_ / key).string()});
    if (r.status != 0) return "ssh-keygen failed: " + r.err;
  }
  port_ = FreePort();
  const std::string dir = dir_.string();

  // The remote side: every session runs the forced command, which records
  // what the client asked for and runs the script in `remote-command`.
  std::string unset, set;
  for (const auto& [name, value] : daemon.CLIEnv()) {
    if (value.empty()) {
      unset += " -u " + name;
    } else {
      set += " " + testsupport::ShellQuoted(name + "=" + value);
    }
  }
  const std::string dialStdio = "exec env" + unset + set;
  dialStdio_ = dialStdio + " " + testsupport::ShellQuoted(FindProgram("docker")) + " system dial-stdio\n";
  RestoreRemoteCommand();
  testsupport::WriteFile(dir_ / "forced-command",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> " +
                             testsupport::ShellQuoted(dir + "/remote-commands") + "\n" + "cd " +
                             testsupport::ShellQuoted(dir) + " && exec /bin/sh ./remote-command\n");
  ::chmod((dir_ / "forced-command").c_str(), 0755);
  testsupport::WriteFile(dir_ / "authorized_keys",
                         "command=\"" + dir + "/forced-command\",no-pty,no-port-forwarding,no-agent-forwarding," +
                             "no-X11-forwarding " + testsupport::ReadFile(dir_ / "client_key.pub"));
  testsupport::WriteFile(dir_ / "sshd_config",
                         "ListenAddress 127.0.0.1\n"
                         "Port " +
                             std::to_string(port_) + "\n" + "HostKey " + dir + "/host_key\n" + "AuthorizedKeysFile " +
                             dir + "/authorized_keys\n" + "PidFile " + dir +
                             "/sshd.pid\n"
                             // The test's directory is not root's own.
                             "StrictModes no\n"
                             "UsePAM no\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n"
                             "LogLevel VERBOSE\n");

  // The client: its key and the server's, and nothing of the machine's.
  testsupport::WriteFile(dir_ / "known_hosts",
                         "[127.0.0.1]:" + std::to_string(port_) + " " + testsupport::ReadFile(dir_ / "host_key.pub"));
  testsupport::WriteFile(dir_ / "ssh_config",
                         "Host *\n"
                         "  IdentityFile " +
                             dir + "/client_key\n" +
                             "  IdentitiesOnly yes\n"
                             "  UserKnownHostsFile " +
                             dir + "/known_hosts\n" +
                             "  GlobalKnownHostsFile /dev/null\n"
                             "  StrictHostKeyChecking yes\n"
                             "  BatchMode yes\n"
                             "  LogLevel ERROR\n");
  // Each call: "pid N", "arg A" for each argument, "end".
  testsupport::WriteFile(BinDir() / "ssh",
                         "#!/bin/sh\n"
                         "{ echo \"pid $$\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; echo end; } >> " +
                             testsupport::ShellQuoted(dir + "/ssh-calls") + "\n" + "exec " +
                             testsupport::ShellQuoted(FindProgram("ssh")) + " -F " +
                             testsupport::ShellQuoted(dir + "/ssh_config") + " \"$@\"\n");
  ::chmod((BinDir() / "ssh").c_str(), 0755);

  const fs::path log = dir_ / "sshd.log";
  pid_ = StartServer({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()}, log);
  if (pid_ < 0) return "cannot fork";
  const auto deadline = steady_clock::now() + kStartTimeout;
  while (!accepts(port_)) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;
      return "sshd exited at start-up: " + Tail(log, 2000);
    }
    if (steady_clock::now() > deadline) return "sshd did not listen within 20s: " + Tail(log, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

void Sshd::stop() {
  if (pid_ > 0) StopServer(pid_, kStopTimeout);
  pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (ec) ADD_FAILURE() << "cannot remove the server's directory " << dir_ << ": " << ec.message();
    dir_.clear();
  }
  if (!hadPrivilegeDirectory_) {
    std::error_code ec;
    fs::remove(kPrivilegeDirectory, ec);
  }
}

Sshd::~Sshd() {
  stop();
}

std::string Sshd::Host() const {
  return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_);
}

std::string Sshd::PathWithWrapper() const {
  const char* path = std::getenv("PATH");
  return BinDir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::map<std::string, std::string> Sshd::CLIEnv(const fs::path& cliDir) const {
  return {{"DOCKER_HOST", Host()},    {"DOCKER_CONFIG", cliDir.string()}, {"DOCKER_CONTEXT", ""},
          {"DOCKER_TLS_VERIFY", ""},  {"DOCKER_CERT_PATH", ""},           {"DOCKER_API_VERSION", ""},
          {"PATH", PathWithWrapper()}};
}

std::vector<Sshd::Call> Sshd::Calls() const {
  std::vector<Call> calls;
  std::istringstream in(testsupport::ReadFile(dir_ / "ssh-calls"));
  Call call;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("pid ")) {
      call = Call{std::stoi(line.substr(4)), {}};
    } else if (line.starts_with("arg ")) {
      call.args.push_back(line.substr(4));
    } else if (line == "end") {
      calls.push_back(call);
    }
  }
  return calls;
}

std::vector<std::string> Sshd::RemoteCommands() const {
  std::vector<std::string> commands;
  std::istringstream in(testsupport::ReadFile(dir_ / "remote-commands"));
  for (std::string line; std::getline(in, line);) commands.push_back(line);
  return commands;
}

void Sshd::SetRemoteCommand(const std::string& script) const {
  testsupport::WriteFile(dir_ / "remote-command", script);
}

void Sshd::RestoreRemoteCommand() const {
  SetRemoteCommand(dialStdio_);
}

std::string Sshd::LogTail() const {
  return Tail(dir_ / "sshd.log", 2000);
}

}  // namespace dockertest
