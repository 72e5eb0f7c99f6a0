// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/dockerd_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace dockertest {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Starting the daemon takes about a second here; a slow machine gets more,
// but a daemon that never answers must not hold the suite.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(20);
constexpr int kCommandSeconds = 30;
// What a daemon leaves outside its own directories.
const fs::path kRunDirectory = "/run/docker";
// A network interface shows up as an entry under /sys/class/net, so a plain existence check on
// this path tells whether the host has the bridge, without running a command.
const fs::path kGatewayBridge = "/sys/class/net/docker_gwbridge";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The test's own certificate authorities and certificates, made with the
// openssl command. Returns the failure, or empty.
std::string makeCertificates(const fs::path& dir) {
  const fs::path pki = dir / "pki";
  fs::create_directories(pki);
  // Runs one openssl subcommand and turns a failure into text. After the insert `args[1]` is the
  // subcommand, so a failing request reads "openssl req failed: " and then the command's error
  // output.
  auto openssl = [&](std::vector<std::string> args) -> std::string {
    args.insert(args.begin(), "openssl");
    auto r = RunFor(kCommandSeconds, args);
    if (r.status == 0) return "";
    return "openssl " + args[1] + " failed: " + r.err;
  };
  // `-nodes` leaves the private key unencrypted; otherwise openssl would ask for a passphrase and
  // the daemon could not read its key unattended.
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  auto authority = [&](const std::string& name) {
    std::vector<std::string> args{"req", "-x509", "-new"};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", (pki / (name + "-key.pem")).string(), "-subj", "/CN=" + name, "-days", "2",
                             "-out", (pki / (name + ".pem")).string()});
    return openssl(args);
  };
  // A leaf takes two steps: a key with a signing request, then a certificate signed by the named
  // authority. The extensions go in through a file at the signing step, because they are the
  // signer's to set and the request carries none.
  auto leaf = [&](const std::string& name, const std::string& authorityName, const std::string& extensions) {
    const fs::path csr = pki / (name + ".csr"), ext = pki / (name + ".ext");
    testsupport::WriteFile(ext, extensions);
    std::vector<std::string> request{"req", "-new"};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    request.insert(request.end(),
                   {"-keyout", (pki / (name + "-key.pem")).string(), "-subj", "/CN=" + name, "-out", csr.string()});
    if (auto err = openssl(request); !err.empty()) return err;
    return openssl({"x509", "-req", "-in", csr.string(), "-CA", (pki / (authorityName + ".pem")).string(), "-CAkey",
                    (pki / (authorityName + "-key.pem")).string(), "-CAcreateserial", "-days", "2", "-extfile",
                    ext.string(), "-out", (pki / (name + ".pem")).string()});
  };
  const std::string client = "extendedKeyUsage=clientAuth\n";
  // A braced list is evaluated left to right, so both authorities exist before a leaf is signed
  // with them. All five run before the loop looks at the results, and the first failure in this
  // order is the one reported.
  for (const std::string& err :
       {authority("test-ca"), authority("other-ca"),
        leaf("server", "test-ca", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:dockerd.test\nextendedKeyUsage=serverAuth\n"),
        leaf("client", "test-ca", client), leaf("stranger", "other-ca", client)}) {
    if (!err.empty()) return err;
  }
  // DOCKER_CERT_PATH layouts: an authority and a client certificate with its key.
  auto certDir = [&](const std::string& name, const std::string& ca, const std::string& cert) {
    fs::create_directories(dir / name);
    fs::copy_file(pki / (ca + ".pem"), dir / name / "ca.pem");
    fs::copy_file(pki / (cert + ".pem"), dir / name / "cert.pem");
    fs::copy_file(pki / (cert + "-key.pem"), dir / name / "key.pem");
  };
  certDir("client", "test-ca", "client");
  // Here ca.pem still matches the daemon's certificate, so the client accepts the daemon and the
  // refusal comes from the daemon's side.
  certDir("foreign-client", "test-ca", "stranger");
  // The reverse case: the client certificate is one the daemon accepts, but ca.pem cannot verify
  // the daemon, so the client is the one to refuse.
  certDir("foreign-authority", "other-ca", "client");
  return "";
}

}  // namespace

// Binding to port 0 makes the kernel pick an unused port, which is read back from the socket. The
// acceptor closes on return, which frees the port for the server that is to use it.
int FreePort(const char* address) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(address), 0);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return ec ? 0 : acceptor.local_endpoint().port();
}

pid_t StartServer(std::vector<std::string> args, const fs::path& log, const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const std::string& entry : env) {
    // Splits at the first '=' only, so a value may contain more of them. "NO_PROXY=" sets an empty
    // value, and so does an entry with no '=' at all.
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), eq == std::string::npos ? "" : entry.c_str() + eq + 1, 1);
  }
  // A test program that dies without its tear-down takes the server along.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The child leaves with `_exit`, so it neither runs the test program's exit handlers nor flushes
  // its copied output buffers a second time. Status 126 means the log could not be set up, 127
  // that the program could not be executed.
  if (std::freopen(log.c_str(), "w", stdout) == nullptr || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) ::_exit(126);
  // The pointers refer to the strings in `args`, which must stay unchanged until `execv`; the
  // array has to end with a null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void StopServer(pid_t pid, std::chrono::seconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = steady_clock::now() + grace;
  // With WNOHANG, `waitpid` returns 0 while the child still runs. Its pid (now reaped) or -1 (no
  // such child) ends the loop.
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Tail(const fs::path& file, size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // With `bytes` at 2000, a log of 2500 bytes gives "..." and its last 2000; a shorter one comes
  // back whole, and a file that cannot be opened gives an empty string.
  return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path and returned unchecked, so a wrong one only fails when
  // it is run.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    // Directories usually carry the execute bit too, so `access` alone would accept one that has
    // the program's name.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
  }
  return "";
}

testsupport::ProcessResult RunFor(int seconds, std::vector<std::string> argv,
                                  const std::map<std::string, std::string>& env, const std::string& input) {
  std::string program = FindProgram(argv[0]);
  // Uses the shell's status for a command not found, so callers need only test for a non-zero
  // status.
  if (program.empty()) return {127, "", argv[0] + ": not found on PATH\n"};
  argv[0] = program;
  // The limit comes from the `timeout` program: SIGTERM after `seconds`, SIGKILL five seconds
  // later, so a 30-second command may last 35. Where `timeout` is not installed the command runs
  // without a limit.
  if (std::string timeout = FindProgram("timeout"); !timeout.empty()) {
    argv.insert(argv.begin(), {timeout, "--kill-after=5", std::to_string(seconds)});
  }
  return testsupport::Run(argv, env, input);
}

std::unique_ptr<Dockerd> Dockerd::Start(std::string& whyNot) {
  if (::geteuid() != 0) {
    whyNot = "dockerd needs root";
    return nullptr;
  }
  for (const char* program : {"dockerd", "docker", "openssl"}) {
    if (FindProgram(program).empty()) {
      whyNot = std::string(program) + " is not installed (scripts/install-deps installs docker.io and openssl)";
      return nullptr;
    }
  }
  // The constructor is private, which rules out `std::make_unique`.
  std::unique_ptr<Dockerd> daemon(new Dockerd());
  whyNot = daemon->start();
  if (!whyNot.empty()) return nullptr;  // the destructor stops what did start
  return daemon;
}

std::string Dockerd::start() {
  // Short: the socket path must fit a sockaddr_un.
  std::string pattern = "/tmp/dockerd.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot create a temporary directory";
  dir_ = pattern;
  // Both flags must be read before the daemon runs. They default to true, so a start that fails
  // earlier makes stop() leave the host's directory and bridge alone.
  hadRunDirectory_ = fs::exists(kRunDirectory);
  hadGatewayBridge_ = fs::exists(kGatewayBridge);
  if (auto err = makeCertificates(dir_); !err.empty()) return err;

  unixHost_ = "unix://" + (dir_ / "docker.sock").string();
  tcpHost_ = "tcp://127.0.0.1:" + std::to_string(FreePort());
  if (const int v6 = FreePort("::1"); v6 != 0) tcp6Host_ = "tcp://[::1]:" + std::to_string(v6);
  const fs::path pki = dir_ / "pki";
  // The daemon is kept off the host's firewall rules and default bridge, and its data, state and
  // pid file stay under `dir_`. The vfs storage driver needs no special support from the
  // filesystem.
  std::vector<std::string> args{FindProgram("dockerd"),
                                "--host=" + unixHost_,
                                "--host=" + tcpHost_,
                                "--tlsverify",
                                "--tlscacert=" + (pki / "test-ca.pem").string(),
                                "--tlscert=" + (pki / "server.pem").string(),
                                "--tlskey=" + (pki / "server-key.pem").string(),
                                "--data-root=" + (dir_ / "data").string(),
                                "--exec-root=" + (dir_ / "exec").string(),
                                "--pidfile=" + (dir_ / "dockerd.pid").string(),
                                "--iptables=false",
                                "--ip6tables=false",
                                "--bridge=none",
                                "--storage-driver=vfs"};
  if (!tcp6Host_.empty()) args.push_back("--host=" + tcp6Host_);
  const fs::path log = dir_ / "dockerd.log";
  // The stack tests' services name an image that is not here: the daemon's
  // pull of it goes to a closed loopback port, never to a registry's name.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreePort());
  pid_ = StartServer(args, log, {"HTTPS_PROXY=" + nowhere, "HTTP_PROXY=" + nowhere, "NO_PROXY="});
  if (pid_ < 0) return "cannot fork";

  const auto deadline = steady_clock::now() + kStartTimeout;
  // `docker version` also asks the server for its version, so it succeeds only once the daemon
  // answers on its socket.
  while (Docker({"version"}).status != 0) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      // The child has been reaped, so its pid may be reused; -1 keeps stop() from signalling
      // another process.
      pid_ = -1;
      return "dockerd exited at start-up: " + Tail(log, 2000);
    }
    // The 30s in the message is written out and has to change along with `kStartTimeout`.
    if (steady_clock::now() > deadline) return "dockerd did not answer within 30s: " + Tail(log, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The swarm needs a port it can advertise, so not port 0.
  auto init = Docker(
      {"swarm", "init", "--listen-addr", "127.0.0.1:" + std::to_string(FreePort()), "--advertise-addr", "127.0.0.1"});
  if (init.status != 0) return "docker swarm init failed: " + init.err;
  auto info = Docker({"info", "--format", "{{.Swarm.NodeID}}"});
  // A non-empty node ID also tells stop() that there is a swarm to leave.
  nodeID_ = trimmed(info.out);
  if (info.status != 0 || nodeID_.empty()) return "docker info gave no swarm node ID: " + info.err;
  return "";
}

// Works after a start that failed at any step, since each part checks what was set up. The order
// matters: the swarm and bridge commands need a running daemon, and the directory goes only after
// the process that writes to it has ended.
void Dockerd::stop() {
  if (pid_ > 0) {
    // A Swarm manager leaves its gateway bridge on the host unless told to
    // remove it; the daemon that made it is the one to do so.
    if (!nodeID_.empty()) {
      Docker({"swarm", "leave", "--force"});
      if (!hadGatewayBridge_) Docker({"network", "rm", "docker_gwbridge"});
    }
    StopServer(pid_, kStopTimeout);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (ec) ADD_FAILURE() << "cannot remove the daemon's directory " << dir_ << ": " << ec.message();
    dir_.clear();
  }
  // dockerd makes its plugin directory in the system's run directory whatever
  // its own roots are.
  if (!hadRunDirectory_) {
    std::error_code ec;
    // `fs::remove` deletes only an empty directory, so the inner one goes first, and anything
    // another program put there stays. Errors are ignored on purpose.
    fs::remove(kRunDirectory / "plugins", ec);
    fs::remove(kRunDirectory, ec);
  }
  if (!hadGatewayBridge_ && fs::exists(kGatewayBridge)) ADD_FAILURE() << "the daemon left " << kGatewayBridge;
}

Dockerd::~Dockerd() {
  stop();
}

std::map<std::string, std::string> Dockerd::CLIEnv() const {
  return {{"DOCKER_HOST", unixHost_}, {"DOCKER_CONFIG", (dir_ / "cli").string()},
          {"DOCKER_CONTEXT", ""},     {"DOCKER_TLS_VERIFY", ""},
          {"DOCKER_CERT_PATH", ""},   {"DOCKER_API_VERSION", ""}};
}

testsupport::ProcessResult Dockerd::Docker(std::vector<std::string> args, const std::string& input) const {
  args.insert(args.begin(), "docker");
  return RunFor(kCommandSeconds, args, CLIEnv(), input);
}

// These statics belong to the base class, so suites derived from it share them rather than having
// one set each.
std::unique_ptr<Dockerd> DockerdSuite::daemon_;
std::string DockerdSuite::whyNot_;
bool DockerdSuite::tried_ = false;

Dockerd* DockerdSuite::Daemon() {
  if (!tried_) {
    // Set before the attempt, so a failed start is remembered: later tests get null and the same
    // reason at once instead of waiting again.
    tried_ = true;
    daemon_ = Dockerd::Start(whyNot_);
  }
  return daemon_.get();
}

void DockerdSuite::TearDownTestSuite() {
  // Destroying the object stops the daemon. With `tried_` cleared as well, a later suite in the
  // same program starts a new one.
  daemon_.reset();
  tried_ = false;
  whyNot_.clear();
}

}  // namespace dockertest
