// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <utility>  // before Asio 1.74, which uses std::exchange without it

#include <boost/asio.hpp>

namespace kubetest {

namespace fs = std::filesystem;

// The bodies are pasted in as raw YAML, so their lines need four spaces of indentation and a final
// newline, as in "    server: URL\n"; contextExtra continues the last context at the same depth.
// The context "other" comes first and names a cluster and a user that are not defined, so code
// that ignores current-context fails.
std::string KubeConfigText(const std::string& clusterBody, const std::string& userBody,
                           const std::string& contextExtra) {
  return "apiVersion: v1\nkind: Config\ncurrent-context: test\n"
         "clusters:\n- name: c\n  cluster:\n" + clusterBody +
         "users:\n- name: u\n  user:\n" + userBody +
         "contexts:\n- name: other\n  context: {cluster: nowhere, user: nobody}\n"
         "- name: test\n  context:\n    cluster: c\n    user: u\n" + contextExtra;
}

namespace {
// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

const TestPki& Pki() {
  // The static's initializer runs once even when threads race here. It copies the texts into
  // strings because the directory object lives only as long as the lambda.
  static const TestPki pki = [] {
    TestPki out;
    TempDir dir;
    const std::string d = dir.Path().string();
    // The authority comes first because its key signs both other certificates. The names and the
    // client usage go in through -extfile at signing, and -nodes leaves the keys unencrypted so
    // that openssl asks for no passphrase.
    const std::string cmd =
        "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=test-ca >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
        "-subj /CN=apiserver >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:apiserver.test\\n' > ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client.key -out client.csr "
        "-subj /CN=velctl-test >/dev/null 2>&1 && "
        "printf 'extendedKeyUsage=clientAuth\\n' > client.ext && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2 "
        "-extfile client.ext >/dev/null 2>&1";
    // The steps are joined with &&, so one failure leaves all five texts empty instead of a
    // partial set.
    if (std::system(cmd.c_str()) != 0) return out;
    out.caPem = readAll(dir.Path() / "ca.pem");
    out.serverCertPem = readAll(dir.Path() / "server.pem");
    out.serverKeyPem = readAll(dir.Path() / "server.key");
    out.clientCertPem = readAll(dir.Path() / "client.pem");
    out.clientKeyPem = readAll(dir.Path() / "client.key");
    return out;
  }();
  return pki;
}

const std::string& OtherAuthority() {
  static const std::string pem = [] {
    TempDir dir;
    const std::string cmd = "cd " + dir.Path().string() +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                            "-out ca.pem -days 2 -subj /CN=other-ca >/dev/null 2>&1";
    // Only the certificate is kept: tests need an authority to trust, not one to sign with.
    return std::system(cmd.c_str()) == 0 ? readAll(dir.Path() / "ca.pem") : std::string();
  }();
  return pem;
}

std::optional<std::string> RoundTrip(uint16_t port, const std::string& data) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), port}, ec);
  // Any failure to connect ends here, while later errors are ignored: a connection that breaks
  // gives the bytes received so far, perhaps an empty string.
  if (ec) return std::nullopt;
  // Everything is written before anything is read, so the peer has to take all of it while its
  // answer waits.
  asio::write(s, asio::buffer(data), ec);
  // Tells the peer that the input is over. The read below runs until the peer closes, so without
  // this an echoing peer and this side would wait for each other.
  s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string out;
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

bool Refused(uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), port}, ec);
  // Success and other errors, such as a timeout, both count as not refused.
  return ec == asio::error::connection_refused;
}

uint16_t FreePort() {
  boost::asio::io_context io;
  // Port 0 lets the system choose; the acceptor closes on return, which frees the port for the
  // caller to bind.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

testsupport::ProcessResult RunVelctl(const std::string& velctl, const std::filesystem::path& home,
                                     const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  std::vector<std::string> argv = {velctl};
  argv.insert(argv.end(), args.begin(), args.end());
  // try_emplace leaves an existing entry alone, so the caller's values win over these defaults.
  env.try_emplace("VELMORA_HOME", home.string());
  env.try_emplace("KUBECONFIG", "");
  return testsupport::Run(argv, env);
}

}  // namespace kubetest
