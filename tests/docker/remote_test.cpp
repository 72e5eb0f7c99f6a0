// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Remote daemons as the docker command reaches them: the context store it
// writes, read by docker::ResolveDaemon, and the test daemon behind Debian's
// sshd, reached by the docker command itself and by the ssh command line
// velctl runs (docker::SSHCommand, through base::ChildProcess).
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "docker/endpoint.h"
#include "docker/sshd_fixture.h"
#include "support/files.h"
#include "support/requirements.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The docker command with its files in `cliDir`, against no daemon.
testsupport::ProcessResult dockerCLI(const fs::path& cliDir, std::vector<std::string> args) {
  args.insert(args.begin(), "docker");
  return dockertest::RunFor(30, args,
                            {{"DOCKER_CONFIG", cliDir.string()}, {"DOCKER_HOST", ""}, {"DOCKER_CONTEXT", ""}});
}

TEST(DockerContextStore, ReadsTheContextsTheDockerCommandWrites) {
  VELCTL_NEEDS(!dockertest::FindProgram("docker").empty() && !dockertest::FindProgram("openssl").empty(),
               "no docker or openssl command installed (scripts/install-deps installs docker.io and openssl)");
  testsupport::TempDir tmp("docker-contexts");
  const fs::path cli = tmp / "cli";
  // The docker command checks the material it stores.
  const std::string cert = (tmp / "cert.pem").string(), key = (tmp / "key.pem").string(), ca = cert;
  auto made = dockertest::RunFor(30, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                      "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=docker", "-days", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"context", "create", "remote", "--docker", "host=unix:///srv/remote/docker.sock"},
           {"context", "create", "secure", "--docker",
            "host=tcp://127.0.0.1:2376,ca=" + ca + ",cert=" + cert + ",key=" + key},
           {"context", "create", "viassh", "--docker", "host=ssh://ops@manager1:2222"},
           {"context", "use", "remote"}}) {
    auto r = dockerCLI(cli, args);
    ASSERT_EQ(r.status, 0) << args[1] << " " << args[2] << ": " << r.err;
  }

  // `docker context use remote` made it current.
  auto current = docker::ResolveDaemon({.home = tmp.Path().string(), .configDir = cli.string()});
  ASSERT_TRUE(current.has_value()) << current.error().Message();
  EXPECT_EQ(current->context, "remote");
  EXPECT_EQ(current->endpoint.text, "unix:///srv/remote/docker.sock");

  auto secure = docker::ResolveDaemon({.context = "secure", .configDir = cli.string()});
  ASSERT_TRUE(secure.has_value()) << secure.error().Message();
  EXPECT_EQ(secure->endpoint.kind, docker::Endpoint::Kind::tcp);
  ASSERT_TRUE(secure->tls.has_value());
  EXPECT_TRUE(secure->tls->verify);
  EXPECT_EQ(testsupport::ReadFile(secure->tls->ca), testsupport::ReadFile(ca));
  EXPECT_EQ(testsupport::ReadFile(secure->tls->cert), testsupport::ReadFile(cert));
  EXPECT_EQ(testsupport::ReadFile(secure->tls->key), testsupport::ReadFile(key));
  EXPECT_NE(testsupport::ReadFile(key), "");

  auto ssh = docker::ResolveDaemon({.context = "viassh", .configDir = cli.string()});
  ASSERT_TRUE(ssh.has_value()) << ssh.error().Message();
  EXPECT_EQ(ssh->endpoint.ssh, (docker::SSHTarget{"ops", "manager1", "2222"}));
}

// PATH for the programs this test starts itself (posix_spawnp looks there).
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_ = "/usr/bin:/bin";
};

class RemoteDaemon : public dockertest::SshdSuite<dockertest::DockerdSuite> {
 protected:
  // The ssh command line velctl runs for the server, started as velctl starts it.
  base::ChildProcess startSSH() {
    ScopedPath path(Server()->PathWithWrapper());
    auto child = base::ChildProcess::Start({.argv = docker::SSHCommand(target()),
                                            .input = base::ChildInput::socket,
                                            .output = base::ChildOutput::socket,
                                            .errors = base::ChildErrors::lastLine});
    if (!child) throw std::runtime_error("cannot start ssh");
    return std::move(*child);
  }
  docker::SSHTarget target() const {
    auto ep = docker::ParseHost(Server()->Host(), false);
    if (!ep) throw std::runtime_error(ep.error().Message());
    return ep->ssh;
  }
  static bool send(int fd, std::string_view bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
};

constexpr std::string_view kPing = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";

TEST_F(RemoteDaemon, TheDockerCommandReachesTheDaemonThroughTheServer) {
  VELCTL_NEEDS_SSHD();
  testsupport::TempDir cli("docker-cli");
  auto r = dockertest::RunFor(60, {"docker", "info", "--format", "{{.Swarm.NodeID}}"}, Server()->CLIEnv(cli.Path()));
  ASSERT_EQ(r.status, 0) << r.err << Server()->LogTail();
  EXPECT_EQ(trimmed(r.out), daemon_->NodeID());

  // The docker command's releases differ in the options before the user;
  // from there on they, and velctl, pass the same words.
  const std::vector<std::string> ours = docker::SSHCommand(target());
  const std::vector<std::string> shared(ours.end() - 9, ours.end());
  EXPECT_THAT(shared, ElementsAreArray<std::string>({"-l", Server()->User(), "-p", std::to_string(Server()->Port()),
                                                     "--", "127.0.0.1", "docker", "system", "dial-stdio"}));
  ASSERT_FALSE(Server()->Calls().empty());
  for (const auto& call : Server()->Calls()) {
    ASSERT_GE(call.args.size(), shared.size());
    EXPECT_EQ(std::vector<std::string>(call.args.end() - 9, call.args.end()), shared);
  }
  ASSERT_FALSE(Server()->RemoteCommands().empty());
  EXPECT_EQ(Server()->RemoteCommands().back(), "docker system dial-stdio");

  // And by a context of the docker command's own.
  auto create =
      dockertest::RunFor(30, {"docker", "context", "create", "remote", "--docker", "host=" + Server()->Host()},
                         Server()->CLIEnv(cli.Path()));
  ASSERT_EQ(create.status, 0) << create.err;
  auto env = Server()->CLIEnv(cli.Path());
  env["DOCKER_HOST"] = "";
  env["DOCKER_CONTEXT"] = "remote";
  r = dockertest::RunFor(60, {"docker", "info", "--format", "{{.Swarm.NodeID}}"}, env);
  ASSERT_EQ(r.status, 0) << r.err << Server()->LogTail();
  EXPECT_EQ(trimmed(r.out), daemon_->NodeID());
}

TEST_F(RemoteDaemon, SSHCommandCarriesTheAPIOverTheChildsSocket) {
  VELCTL_NEEDS_SSHD();
  const size_t callsBefore = Server()->Calls().size();
  base::ChildProcess ssh = startSSH();
  ASSERT_TRUE(send(ssh.Socket(), kPing));
  base::BoundedRead answer = base::ReadUpTo(ssh.Socket(), 1 << 20);
  EXPECT_THAT(answer.data, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer.data, EndsWith("\r\n\r\nOK"));
  EXPECT_EQ(base::ExitText(ssh.Wait()), "exit status 0") << ssh.LastErrorLine();

  const auto calls = Server()->Calls();
  ASSERT_EQ(calls.size(), callsBefore + 1);
  const std::vector<std::string> command = docker::SSHCommand(target());
  EXPECT_EQ(calls.back().args, std::vector<std::string>(command.begin() + 1, command.end()));
  EXPECT_EQ(calls.back().pid, ssh.Pid());
}

TEST_F(RemoteDaemon, TheRemoteCommandsFailureIsTheChildsLastErrorLine) {
  VELCTL_NEEDS_SSHD();
  Server()->SetRemoteCommand("echo 'starting' >&2\necho 'docker: \033[1mnot found\033[0m' >&2\nexit 255\n");
  base::ChildProcess ssh = startSSH();
  ASSERT_TRUE(send(ssh.Socket(), kPing));
  EXPECT_EQ(base::ReadUpTo(ssh.Socket(), 1 << 20).data, "");
  EXPECT_EQ(base::ExitText(ssh.Wait()), "exit status 255");
  EXPECT_EQ(ssh.LastErrorLine(), "docker: \\x1b[1mnot found\\x1b[0m");
}

TEST_F(RemoteDaemon, ASilentRemoteEndGoesWhenTheChildIsKilled) {
  VELCTL_NEEDS_SSHD();
  const fs::path ended = Server()->Dir() / "remote-ended";
  Server()->SetRemoteCommand("cat > /dev/null\necho gone > remote-ended\n");
  base::ChildProcess ssh = startSSH();
  ASSERT_TRUE(send(ssh.Socket(), kPing));
  pollfd answer{ssh.Socket(), POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 500), 0) << "the remote end answered";
  EXPECT_EQ(base::ExitText(ssh.Kill()), "killed by signal 9");
  for (auto until = std::chrono::steady_clock::now() + 10s; !fs::exists(ended);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the remote command still runs\n" << Server()->LogTail();
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
