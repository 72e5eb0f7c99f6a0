#include "test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cluster/tlsutil.h"

namespace apitest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velctl-api-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

DevController::DevController(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    std::string program = DEVCONTROLLER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);

  // The controller prints one line once it is serving.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) != 0 || line.find('\n') == std::string::npos) {
    throw std::runtime_error("devcontroller did not start: " + line);
  }
  address_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
}

DevController::~DevController() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

int DevController::Port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }

ClusterCerts MakeClusterCerts(const std::string& serverCluster) {
  using namespace std::chrono_literals;
  auto caKey = tlsutil::GeneratePrivateKeyOfType(tlsutil::ECDSA, 256);
  if (!caKey) throw std::runtime_error(caKey.error().Message());
  auto ca = tlsutil::GenerateCA(caKey->signer, 24h);
  if (!ca) throw std::runtime_error(ca.error().Message());
  auto server = tlsutil::GenerateCert(caKey->signer, *ca, 24h, "server." + serverCluster,
                                      {tlsutil::ExtKeyUsage::ServerAuth});
  if (!server) throw std::runtime_error(server.error().Message());
  auto client = tlsutil::GenerateCert(caKey->signer, *ca, 24h, "client." + serverCluster,
                                      {tlsutil::ExtKeyUsage::ClientAuth});
  if (!client) throw std::runtime_error(client.error().Message());
  return {*ca, caKey->pem, server->certPEM, server->keyPEM, client->certPEM, client->keyPEM};
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("unable to write " + path);
}

void WriteBundleDir(const ClusterCerts& certs, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  WriteFile((dir / "ca.crt").string(), certs.caCert);
  WriteFile((dir / "srv.crt").string(), certs.serverCert);
  WriteFile((dir / "srv.key").string(), certs.serverKey);
}

}  // namespace apitest
