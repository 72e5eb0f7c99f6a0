// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Bad input of every kind given to the velctl binary: malformed flags, missing
// and unreadable files, corrupt archives, invalid PEM, wrong TLS material, and
// controllers that are unreachable or misbehave. Whatever the input, a run
// ends with one error line and exit status 1 (or, for a controller's
// oversized but valid answer, succeeds), within its time and memory, leaving
// the files it was given as they were and showing no private key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/gotext.h"
#include "support/files.h"
#include "support/process.h"
#include "support/proxies.h"
#include "support/requirements.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kErrorPrefix = "velctl encountered an error: ";

// ---------------------------------------------------------------------------
// Controllers that misbehave, served on a Unix socket by threads of the test.

enum class Misbehaviour {
  closeAtOnce,      // accepts and closes before a byte is exchanged
  httpOneAnswer,    // answers the HTTP/2 preface with HTTP/1.1 and binary junk
  slowThenClose,    // reads for a second without answering, then closes
  silent,           // reads and never answers
  undecodable,      // speaks HTTP/2 and gRPC, but the message is not protobuf
  controlStatus,    // fails the call with a status message holding control characters
};

// HTTP/2 framing, just enough to answer one call (RFC 7540 section 4.1).
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string f;
  f += static_cast<char>(payload.size() >> 16 & 0xff);
  f += static_cast<char>(payload.size() >> 8 & 0xff);
  f += static_cast<char>(payload.size() & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift & 0xff);
  f += payload;
  return f;
}

// An HPACK literal header field without indexing, with a literal name.
std::string literalHeader(std::string_view name, std::string_view value) {
  std::string h(1, '\0');
  h += static_cast<char>(name.size());
  h += name;
  h += static_cast<char>(value.size());
  h += value;
  return h;
}

constexpr uint8_t kData = 0, kHeaders = 1, kSettings = 4;
constexpr uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;
constexpr char kStatus200 = static_cast<char>(0x88);  // HPACK static table entry 8

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads what is there within `wait`; false once the peer has closed.
bool readSome(int fd, std::string& into, std::chrono::milliseconds wait) {
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buf[16384];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

class FakeController {
 public:
  FakeController(fs::path path, Misbehaviour how) : path_(std::move(path)), how_(how) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path_.string();
    if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + p);
    p.copy(addr.sun_path, p.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("unable to listen on " + p);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeController() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads until the peer closes, the test stops, or `limit` has passed.
  void drain(int fd, std::chrono::steady_clock::duration limit) {
    std::string ignored;
    auto end = std::chrono::steady_clock::now() + limit;
    while (!stop_ && std::chrono::steady_clock::now() < end && readSome(fd, ignored, 100ms)) ignored.clear();
  }

  void serve(int fd) {
    switch (how_) {
      case Misbehaviour::closeAtOnce:
        return;
      case Misbehaviour::httpOneAnswer: {
        std::string in;
        readSome(fd, in, 2s);
        std::string junk = "HTTP/1.1 400 Bad Request\r\nContent-Length: 256\r\n\r\n";
        for (int i = 0; i < 256; ++i) junk += static_cast<char>(i);
        sendAll(fd, junk);
        drain(fd, 1s);
        return;
      }
      case Misbehaviour::slowThenClose:
        drain(fd, 1s);
        return;
      case Misbehaviour::silent:
        drain(fd, 60s);
        return;
      case Misbehaviour::undecodable:
      case Misbehaviour::controlStatus:
        answerOneCall(fd);
        drain(fd, 5s);
        return;
    }
  }

  // Plays the server's side of HTTP/2 until the first request has arrived
  // whole, then answers it with a message that does not decode.
  void answerOneCall(int fd) {
    if (!sendAll(fd, frame(kSettings, 0, 0, ""))) return;
    std::string in;
    size_t at = 0;
    bool prefaceSeen = false;
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (!readSome(fd, in, 100ms)) return;
      if (!prefaceSeen) {
        if (in.size() < 24) continue;
        prefaceSeen = true;
        at = 24;
      }
      while (in.size() - at >= 9) {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(in[at + i]); };
        size_t length = size_t{byte(0)} << 16 | size_t{byte(1)} << 8 | byte(2);
        if (in.size() - at < 9 + length) break;
        uint8_t type = byte(3), flags = byte(4);
        uint32_t stream = (uint32_t{byte(5)} << 24 | uint32_t{byte(6)} << 16 | uint32_t{byte(7)} << 8 | byte(8)) &
                          0x7fffffff;
        at += 9 + length;
        if (type == kSettings && !(flags & kAck)) sendAll(fd, frame(kSettings, kAck, 0, ""));
        if ((type == kHeaders || type == kData) && stream != 0 && (flags & kEndStream)) {
          sendAll(fd, answer(stream));
          return;
        }
      }
    }
  }

  std::string answer(uint32_t stream) const {
    std::string head = std::string(1, kStatus200) + literalHeader("content-type", "application/grpc");
    if (how_ == Misbehaviour::controlStatus) {
      // A trailers-only answer; the message is percent-encoded on the wire.
      return frame(kHeaders, kEndHeaders | kEndStream, stream,
                   head + literalHeader("grpc-status", "13") +
                       literalHeader("grpc-message", "first%0Asecond%1B[31mred%0D"));
    }
    // Field 1, length-delimited, with a length far past the end.
    std::string message = "\x0a\xff\xff\xff\xff\x0f";
    std::string body(1, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>(message.size() >> shift & 0xff);
    body += message;
    return frame(kHeaders, kEndHeaders, stream, head) + frame(kData, 0, stream, body) +
           frame(kHeaders, kEndHeaders | kEndStream, stream, literalHeader("grpc-status", "0"));
  }

  fs::path path_;
  Misbehaviour how_;
  int listener_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// ---------------------------------------------------------------------------
// The local controller, for the cases it judges itself.

class DevController {
 public:
  explicit DevController(std::vector<std::string> args) {
    args.insert(args.begin(), DEVCONTROLLER_PATH);
    args = testsupport::CommandLine(std::move(args));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Dies with the test, even when the test does not get to stop it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fds[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!readSome(fds[0], line, 200ms)) break;
    }
    ::close(fds[0]);
    if (!line.starts_with("listening on ")) throw std::runtime_error("devcontroller did not start: " + line);
    address_ = line.substr(13, line.find('\n') - 13);
  }
  ~DevController() {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Address() const { return address_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// ---------------------------------------------------------------------------
// The table runner.

enum class Match { whole, prefix, suffix };

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // the error line after "velctl encountered an error: "
  Match match = Match::whole;
  std::chrono::seconds bound{10};
  std::map<std::string, std::string> env = {};  // added to velctl's environment
};

// Names, sizes and modification times below `dir`: a failed command must leave
// them as they were (no output file, no temporary file, nothing truncated).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string state = e.is_directory() ? "dir" : e.is_socket() ? "socket" : "file";
    if (e.is_regular_file()) {
      state += " " + std::to_string(e.file_size()) + " " +
               std::to_string(e.last_write_time().time_since_epoch().count());
    }
    entries[fs::relative(e.path(), dir).string()] = state;
  }
  return entries;
}

// What changed from `before` to `after`, one entry a line; empty when nothing did.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, state] : after) {
    auto was = before.find(name);
    if (was == before.end()) {
      out += "created " + name + "\n";
    } else if (was->second != state) {
      out += "changed " + name + "\n";
    }
  }
  for (const auto& [name, state] : before) {
    if (!after.contains(name)) out += "removed " + name + "\n";
  }
  return out;
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("velctl-bad");
    const fs::path& d = dir_->Path();
    fs::create_directories(d / "home");

    // Clusters a and b from setup: a is served by a controller with mutual
    // TLS, b holds an authority and client certificate a does not know.
    for (const char* name : {"a", "b"}) {
      auto r = velctl({"setup", std::string("--cluster=") + name, "--swarm", "--swarm.hosts=127.0.0.1",
                       std::string("--output=") + name + ".zip"});
      if (r.status != 0) throw std::runtime_error("setup failed: " + r.err);
    }
    tlsController_ = new DevController({"--listen", "127.0.0.1:0", "--bundle", (d / "a.zip").string(), "--nodes", "3"});
    std::string port = tlsController_->Address().substr(tlsController_->Address().rfind(':') + 1);
    socketController_ = new DevController({"--socket", (d / "ctl.sock").string()});
    std::string a = testsupport::ReadFile(d / "home/a.yaml"), b = testsupport::ReadFile(d / "home/b.yaml");
    std::regex portLine("port: [0-9]+");
    a = std::regex_replace(a, portLine, "port: " + port);
    b = std::regex_replace(b, portLine, "port: " + port);
    testsupport::WriteFile(d / "home/a.yaml", a);
    testsupport::WriteFile(d / "home/wrongca.yaml", std::regex_replace(b, std::regex("cluster_name: b"), "cluster_name: a"));
    testsupport::WriteFile(d / "home/closedport.yaml", std::regex_replace(a, portLine, "port: 1"));
    testsupport::WriteFile(d / "home/mismatch.yaml", spliceSection(a, b, "  key: |\n"));
    testsupport::WriteFile(d / "home/badkey.yaml", replaceSection(a, "  key: |\n",
                                                     "  key: |\n    -----BEGIN EC PRIVATE KEY-----\n    AAAA\n"
                                                     "    -----END EC PRIVATE KEY-----\n"));
    testsupport::WriteFile(d / "home/badcert.yaml", replaceSection(a, "  cert: |\n", "  cert: garbage\n"));
    testsupport::WriteFile(d / "home/badca.yaml", replaceSection(a, "  ca: |\n", "  ca: garbage\n"));
    testsupport::WriteFile(d / "home/notyaml.yaml", "tls: [\n");
    // Kubernetes clusters, reached through an API server that is not there.
    std::string kube = a.substr(0, a.find("swarm:")) + "kubernetes:\n  config_path: " + (d / "kubeconfig").string() +
                       "\n  namespace: velmora\n  forwarded_port: 55055\n";
    testsupport::WriteFile(d / "home/kube.yaml", kube);
    testsupport::WriteFile(d / "home/nokubeconfig.yaml",
              std::regex_replace(kube, std::regex("config_path: .*"), "config_path: " + (d / "missing").string()));
    testsupport::WriteFile(d / "kubeconfig",
              "apiVersion: v1\nclusters:\n- cluster:\n    server: https://127.0.0.1:1\n  name: c\ncontexts:\n"
              "- context:\n    cluster: c\n    user: u\n  name: x\ncurrent-context: x\nusers:\n- name: u\n  user:\n"
              "    token: abc\n");
    fs::create_directories(d / "home/isdir.yaml");

    // The operator's files.
    fs::create_directories(d / "dir");
    fs::create_directories(d / "dir.tar");
    fs::create_directories(d / "dir.toml");
    testsupport::WriteFile(d / "prev.tar", "the previous backup");
    testsupport::WriteFile(d / "prev.tar.gz", "the previous support dump");
    testsupport::WriteFile(d / "ok.toml", "[log]\n  level = \"INFO\"\n");
    testsupport::WriteFile(d / "bad.toml", "entryPoints = [\n");
    testsupport::WriteFile(d / "bad.yaml", "a: [\n");
    testsupport::WriteFile(d / "binary.toml", "\xff\xfe = 1\n");
    testsupport::WriteFile(d / "empty.tar", "");
    testsupport::WriteFile(d / "noext", "x");
    std::string junk;
    for (int i = 0; i < 3000; ++i) junk += static_cast<char>(i * 7919 % 251);
    testsupport::WriteFile(d / "garbage.tar", junk);
    testsupport::WriteFile(d / "garbage.zip", junk);
    std::string script =
        "import io, sys, tarfile, zipfile\n"
        "d = sys.argv[1]\n"
        "b = io.BytesIO()\n"
        "with tarfile.open(fileobj=b, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
        "    i = tarfile.TarInfo('tls/default/default-cert'); i.size = 5000; t.addfile(i, io.BytesIO(b'x' * 5000))\n"
        "open(d + '/trunc.tar', 'wb').write(b.getvalue()[:2048])\n"
        "b = io.BytesIO()\n"
        "with zipfile.ZipFile(b, 'w') as z: z.writestr('tls/default/default-cert', 'x' * 5000)\n"
        "open(d + '/trunc.zip', 'wb').write(b.getvalue()[:1000])\n"
        "with tarfile.open(d + '/escape.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
        "    i = tarfile.TarInfo('../../etc/passwd'); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n";
    if (testsupport::Run({"/usr/bin/python3", "-c", script, d.string()}).status != 0) {
      throw std::runtime_error("unable to write the corrupt archives");
    }
    for (const char* name : {"a", "b"}) {
      auto r = testsupport::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-nodes", "-days", "30", "-subj",
                                 std::string("/CN=") + name + ".example", "-keyout", (d / name).string() + ".key",
                                 "-out", (d / name).string() + ".crt"});
      if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
    }

    fakes_ = new std::vector<std::unique_ptr<FakeController>>;
    for (auto [name, how] : std::initializer_list<std::pair<const char*, Misbehaviour>>{
             {"close.sock", Misbehaviour::closeAtOnce},
             {"http1.sock", Misbehaviour::httpOneAnswer},
             {"slow.sock", Misbehaviour::slowThenClose},
             {"silent.sock", Misbehaviour::silent},
             {"undecodable.sock", Misbehaviour::undecodable},
             {"control.sock", Misbehaviour::controlStatus}}) {
      fakes_->push_back(std::make_unique<FakeController>(d / name, how));
    }
  }

  static void TearDownTestSuite() {
    delete fakes_;
    delete tlsController_;
    delete socketController_;
    delete dir_;
  }

  // velctl run in the working directory, with its cluster files there.
  static testsupport::ProcessResult velctl(const std::vector<std::string>& args,
                                           std::chrono::seconds bound = std::chrono::seconds{30},
                                           std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{
        "/usr/bin/timeout",    "-k",   "2", std::to_string(bound.count()), "/usr/bin/env", "-C",
        dir_->Path().string(), kVelctl};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("VELMORA_HOME", (*dir_ / "home").string());
    env.emplace("TERM", "dumb");
    return testsupport::Run(argv, env);
  }

  // `text` with the block starting at `header` (up to the next line indented
  // no deeper) replaced by `with`.
  static std::string replaceSection(const std::string& text, const std::string& header, const std::string& with) {
    size_t start = text.find(header);
    if (start == std::string::npos) throw std::runtime_error("no " + header + " in " + text);
    size_t end = start + header.size();
    while (end < text.size() && text.compare(end, 4, "    ") == 0) end = text.find('\n', end) + 1;
    return text.substr(0, start) + with + text.substr(end);
  }
  static std::string spliceSection(const std::string& into, const std::string& from, const std::string& header) {
    size_t start = from.find(header);
    size_t end = start + header.size();
    while (end < from.size() && from.compare(end, 4, "    ") == 0) end = from.find('\n', end) + 1;
    return replaceSection(into, header, from.substr(start, end - start));
  }

  // Every private key the cases can reach, as its base64 lines.
  static std::vector<std::string> privateKeyLines() {
    std::vector<std::string> lines;
    for (const char* file : {"a.key", "b.key", "home/a.yaml", "home/b.yaml"}) {
      std::istringstream in(testsupport::ReadFile(*dir_ / file));
      bool inKey = false;
      for (std::string line; std::getline(in, line);) {
        if (line.find("PRIVATE KEY-----") != std::string::npos) {
          inKey = line.find("BEGIN") != std::string::npos;
          continue;
        }
        size_t first = line.find_first_not_of(' ');
        if (inKey && first != std::string::npos) lines.push_back(line.substr(first));
      }
    }
    if (lines.size() < 4) throw std::runtime_error("private keys not found");
    return lines;
  }

  static void runTable(const std::vector<Case>& cases) {
    const std::vector<std::string> keyLines = privateKeyLines();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto before = snapshot(dir_->Path());
      auto start = std::chrono::steady_clock::now();
      auto r = velctl(c.args, c.bound + std::chrono::seconds{5}, c.env);
      auto took = std::chrono::steady_clock::now() - start;

      EXPECT_EQ(r.status, 1) << "stderr: " << r.err;  // 124 and up: timed out or killed by a signal
      EXPECT_LT(took, c.bound);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      if (r.err.starts_with(kErrorPrefix) && r.err.ends_with("\n")) {
        std::string message = r.err.substr(kErrorPrefix.size(), r.err.size() - kErrorPrefix.size() - 1);
        if (c.match == Match::whole) {
          EXPECT_EQ(message, c.error);
        } else if (c.match == Match::suffix) {
          EXPECT_TRUE(message.ends_with(c.error)) << message << "\ndoes not end with\n" << c.error;
        } else {
          EXPECT_TRUE(message.starts_with(c.error)) << message << "\ndoes not start with\n" << c.error;
        }
      } else {
        ADD_FAILURE() << "not an error line: " << r.err;
      }
      for (const std::string* output : {&r.out, &r.err}) {
        EXPECT_EQ(output->find("PRIVATE KEY"), std::string::npos) << *output;
        for (const std::string& line : keyLines) EXPECT_EQ(output->find(line), std::string::npos) << *output;
      }
      EXPECT_EQ(changes(before, snapshot(dir_->Path())), "");
    }
  }

  static testsupport::TempDir* dir_;
  static DevController* socketController_;
  static DevController* tlsController_;
  static std::vector<std::unique_ptr<FakeController>>* fakes_;
};

testsupport::TempDir* BadInput::dir_ = nullptr;
DevController* BadInput::socketController_ = nullptr;
DevController* BadInput::tlsController_ = nullptr;
std::vector<std::unique_ptr<FakeController>>* BadInput::fakes_ = nullptr;

const std::string kCtl = "--socket=ctl.sock";

// Proxy variables pointing at a dead port change nothing for a controller
// on a loopback address or a Unix socket, in either case (the RPC library's
// own rules once sent a lower-case one to the proxy).
TEST_F(BadInput, ProxyVariablesLeaveLoopbackAndSocketsAlone) {
  const std::string dead = "http://127.0.0.1:1";
  for (const char* where : {"--cluster=a", kCtl.c_str()}) {
    auto r = velctl({"get", "nodes", where}, std::chrono::seconds{30},
                    {{"https_proxy", dead}, {"http_proxy", dead}, {"grpc_proxy", dead}, {"HTTPS_PROXY", dead}});
    EXPECT_EQ(r.status, 0) << where << ": " << r.err;
  }
}

// A controller named by a name only the proxy knows is reached through the
// proxy that HTTPS_PROXY names, with its credentials; a proxy the RPC
// library cannot tunnel through is one clear line without its password.
TEST_F(BadInput, ControllerThroughTheEnvironmentsProxy) {
  VELCTL_NEEDS(testsupport::ProxyServer::Available(testsupport::ProxyServer::Kind::httpConnect) && ::geteuid() == 0,
               "tinyproxy, and root for its private hosts file, are needed");
  testsupport::ProxyServer proxy(testsupport::ProxyServer::Kind::httpConnect, "ops", "hunter2",
                                 {{"controller.test", "127.0.0.1"}});
  const std::string a = testsupport::ReadFile(*dir_ / "home/a.yaml");
  testsupport::WriteFile(*dir_ / "home/named.yaml", std::regex_replace(a, std::regex("- 127\\.0\\.0\\.1"), "- controller.test"));

  auto r = velctl({"get", "nodes", "--cluster=named"}, std::chrono::seconds{30}, {{"HTTPS_PROXY", proxy.URL()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(proxy.Log().find("controller.test"), std::string::npos) << proxy.Log();

  auto socks = velctl({"get", "nodes", "--cluster=named"}, std::chrono::seconds{30},
                      {{"HTTPS_PROXY", "socks5://ops:hunter2@127.0.0.1:1"}});
  EXPECT_EQ(socks.status, 1);
  EXPECT_NE(socks.err.find("proxy socks5://ops:xxxxx@127.0.0.1:1: only an http proxy can carry the connection to "
                           "the controller"),
            std::string::npos)
      << socks.err;
  EXPECT_EQ(socks.err.find("hunter2"), std::string::npos) << socks.err;
}

TEST_F(BadInput, MalformedFlags) {
  runTable({
      {"bool", {"get", "nodes", "--details=maybe"},
       "command nodes error: failed to decode configuration from flags: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {"bool of restore", {"restore", "--force=2"},
       "command restore error: failed to decode configuration from flags: strconv.ParseBool: parsing \"2\": invalid syntax"},
      {"integer", {"setup", "--swarm.port=abc"},
       "command setup error: failed to decode configuration from flags: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"integer of gen", {"setup", "gen", "--controllers=x"},
       "command gen error: failed to decode configuration from flags: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"port out of range", {"setup", "--swarm", "--swarm.hosts=h", "--swarm.port=70000"},
       "command setup error: unable to validate setup configuration: invalid swarm port 70000: must be between 1 and "
       "65535"},
      {"two platforms", {"setup", "--swarm", "--kubernetes"},
       "command setup error: unable to validate setup configuration: swarm and kubernetes cannot be selected at the "
       "same time"},
      {"missing value", {"get", "nodes", "--socket"},
       "command nodes error: failed to decode configuration from flags: flag needs an argument: -socket"},
      {"unknown option", {"support-dump", "--bogus=1", kCtl},
       "command support-dump error: failed to decode configuration from flags: field not found, node: bogus"},
      {"unknown format", {"get", "nodes", "--format=xml", kCtl},
       "command nodes error: unable to write nodes: no renderer found for \"xml\""},
      {"text for a record", {"get", "static-config", "--format=text", kCtl},
       "command static-config error: unable to write static config: no renderer found for \"text\""},
      {"toml for a list", {"support", "configs", "--format=toml", kCtl},
       "command configs error: unable to write configs: toml: top-level values must be Go maps or structs"},
      {"archive type", {"backup", "--archivetype=rar", "--output=prev", kCtl},
       "command backup error: unable to download backup: unable to backup: rpc error: code = InvalidArgument desc = "
       "unsupported archive type \"rar\""},
      {"no file to apply", {"apply", kCtl}, "command apply error: missing file"},
      {"no node id", {"delete", "node", kCtl},
       "command node error: unable to delete node: rpc error: code = NotFound desc = node \"\" not found"},
  });
}

// A private key typed where it does not belong is named by the message that
// rejects it, but its text never reaches the error line (runTable checks
// that no key line appears).
TEST_F(BadInput, MistypedFlagsCarryingAPrivateKey) {
  const std::string key = testsupport::ReadFile(*dir_ / "a.key");
  ASSERT_TRUE(key.starts_with("-----BEGIN ")) << key;
  // The key without its END line, as a paste cut short gives it.
  const std::string cut = key.substr(0, key.find("-----END"));
  // The same body under another label.
  const std::string body = key.substr(key.find('\n') + 1, key.find("-----END") - key.find('\n') - 1);
  const std::string ec = "-----BEGIN EC PRIVATE KEY-----\n" + body + "-----END EC PRIVATE KEY-----\n";
  const std::string flags = "command tls-cert error: failed to decode configuration from flags: ";
  runTable({
      {"three dashes", {"create", "tls-cert", "---key=" + key, kCtl}, flags + "bad flag syntax: ---key=<private key>\\n"},
      {"as a positional argument", {"create", "tls-cert", key}, flags + "bad flag syntax: <private key>\\n"},
      {"as a flag name", {"create", "tls-cert", "--" + ec}, flags + "bad flag syntax: --<private key>\\n"},
      {"as a boolean", {"create", "tls-cert", "--isdefault=" + key},
       flags + "strconv.ParseBool: parsing \"<private key>\\n\": invalid syntax"},
      {"cut short, as a boolean", {"create", "tls-cert", "--isdefault=" + cut},
       flags + "strconv.ParseBool: parsing \"<private key>\": invalid syntax"},
      {"as a format", {"get", "nodes", "--format=" + ec, kCtl},
       "command nodes error: unable to write nodes: no renderer found for \"<private key>\\n\""},
  });
}

TEST_F(BadInput, MissingAndUnreadableFiles) {
  // Tests may run as root, who reads every file: a directory stands in for an
  // unreadable one.
  runTable({
      {"apply missing", {"apply", "--file=missing.toml", kCtl},
       "command apply error: unable to parse configuration: open missing.toml: no such file or directory"},
      {"apply directory", {"apply", "--file=dir.toml", kCtl},
       "command apply error: unable to parse configuration: read dir.toml: is a directory"},
      {"apply broken toml", {"apply", "--file=bad.toml", kCtl},
       "command apply error: unable to parse configuration: toml: line 1, column 17: ", Match::prefix},
      {"apply broken yaml", {"apply", "--file=bad.yaml", kCtl},
       "command apply error: unable to parse configuration: yaml: line 2, column 1: did not find expected node "
       "content", Match::prefix},
      {"apply binary toml", {"apply", "--file=binary.toml", kCtl},
       "command apply error: unable to parse configuration: toml: line 1, column 1: invalid UTF-8"},
      {"apply other extension", {"apply", "--file=empty.tar", kCtl},
       "command apply error: unable to parse configuration: unsupported file extension: empty.tar"},
      {"restore missing", {"restore", "--backup=missing.tar", kCtl},
       "command restore error: unable to restore backup: unable to read backup file: open missing.tar: no such file "
       "or directory"},
      {"restore directory", {"restore", "--backup=dir.tar", kCtl},
       "command restore error: unable to restore backup: unable to read backup file: read dir.tar: is a directory"},
      {"certificate directory", {"create", "tls-cert", "--cert=dir", "--key=a.key", kCtl},
       "command tls-cert error: unable to read certificate and key from files \"dir\" and \"a.key\": unable to read "
       "certificate \"dir\": read dir: is a directory"},
      {"key directory", {"create", "tls-cert", "--cert=a.crt", "--key=dir", kCtl},
       "command tls-cert error: unable to read certificate and key from files \"a.crt\" and \"dir\": unable to read "
       "key \"dir\": read dir: is a directory"},
      {"bundle missing", {"setup", "gen", "--cluster=a", "--bundle=missing.zip", "--controllers=1",
                          "--swarm.nodes=n1", "--swarm.assetspath=assets"},
       "command gen error: unable to read bundle: open missing.zip: no such file or directory"},
      {"bundle directory", {"setup", "gen", "--cluster=a", "--bundle=dir", "--controllers=1", "--swarm.nodes=n1",
                            "--swarm.assetspath=assets"},
       "command gen error: unable to read bundle: read dir: is a directory"},
      {"ucp bundle missing", {"setup", "gen", "--cluster=a", "--bundle=a.zip", "--controllers=1", "--swarm.nodes=n1",
                              "--swarm.ucpbundle=missing.zip", "--swarm.assetspath=assets"},
       "command gen error: unable to prepare UCP bundle: unable to read bundle content: open missing.zip: no such "
       "file or directory"},
      {"ucp bundle corrupt", {"setup", "gen", "--cluster=a", "--bundle=a.zip", "--controllers=1", "--swarm.nodes=n1",
                              "--swarm.ucpbundle=garbage.zip", "--swarm.assetspath=assets"},
       "command gen error: unable to prepare UCP bundle: unable to extract bundle: unable to create reader: ",
       Match::prefix},
      {"gen without cluster file", {"setup", "gen", "--cluster=nope"},
       "command gen error: no valid cluster configuration found for cluster \"nope\": configuration file does not "
       "exist at \"" + (*dir_ / "home/nope.yaml").string() + "\": stat " + (*dir_ / "home/nope.yaml").string() +
       ": no such file or directory"},
      {"kube config missing", {"setup", "--kubernetes", "--kubernetes.kubeconfig=missing"},
       "command setup error: unable to validate setup configuration: unable to detect kube config file: stat missing: "
       "no such file or directory"},
      {"bundle under a file", {"setup", "--cluster=c", "--swarm", "--swarm.hosts=h", "--output=a.crt/bundle.zip"},
       "command setup error: unable to store bundle: unable to create bundle file: open a.crt/bundle.zip: not a "
       "directory"},
      {"bundle onto a directory", {"setup", "--cluster=c", "--swarm", "--swarm.hosts=h", "--output=dir"},
       "command setup error: unable to store bundle: unable to create bundle file: open dir: is a directory"},
      {"backup under a file", {"backup", "--output=a.crt/x", kCtl},
       "command backup error: unable to save the generated archive: unable create path \"a.crt/x.tar\": mkdir a.crt: "
       "not a directory"},
      {"support dump under a file", {"support-dump", "--output=a.crt/x", kCtl},
       "command support-dump error: unable to save the generated archive: unable create path \"a.crt/x.tar.gz\": "
       "mkdir a.crt: not a directory"},
      {"cluster file a directory", {"get", "nodes", "--cluster=isdir"},
       "command nodes error: no valid cluster configuration found for cluster \"isdir\": unable to read configuration "
       "file \"" + (*dir_ / "home/isdir.yaml").string() + "\": read " + (*dir_ / "home/isdir.yaml").string() +
       ": is a directory"},
      {"cluster file not yaml", {"get", "nodes", "--cluster=notyaml"},
       "command nodes error: no valid cluster configuration found for cluster \"notyaml\": invalid configuration "
       "format: yaml: line 1: did not find expected node content"},
  });
}

TEST_F(BadInput, CorruptArchivesForRestore) {
  const std::string refused = "command restore error: unable to restore backup: unable to restore: rpc error: code = "
                              "InvalidArgument desc = unable to read archive: ";
  runTable({
      {"random bytes as tar", {"restore", "--backup=garbage.tar", kCtl}, refused + "Unrecognized archive format"},
      {"random bytes as zip", {"restore", "--backup=garbage.zip", kCtl}, refused + "Unrecognized archive format"},
      {"empty tar", {"restore", "--backup=empty.tar", kCtl}, refused + "Unrecognized archive format"},
      {"truncated tar", {"restore", "--backup=trunc.tar", kCtl}, refused + "Truncated tar archive"},
      {"truncated zip", {"restore", "--backup=trunc.zip", kCtl}, refused, Match::prefix},
      {"entry outside the store", {"restore", "--backup=escape.tar", kCtl},
       "command restore error: unable to restore backup: unable to restore: rpc error: code = InvalidArgument desc = "
       "unexpected archive entry \"../../etc/passwd\""},
      {"no archive type", {"restore", "--backup=noext", kCtl},
       "command restore error: unable to restore backup: unknown archive type"},
  });
}

TEST_F(BadInput, InvalidPEMForCreateTLSCert) {
  std::string cert = testsupport::ReadFile(*dir_ / "a.crt"), key = testsupport::ReadFile(*dir_ / "a.key");
  std::string brokenCert = std::regex_replace(cert, std::regex("A"), "*");
  const std::string prefix = "command tls-cert error: unable to read certificate and key from files ";
  runTable({
      {"no PEM in certificate", {"create", "tls-cert", "--cert=garbage", "--key=a.key", kCtl},
       prefix + "\"garbage\" and \"a.key\": invalid TLS certificate: tls: failed to find any PEM data in certificate "
                "input"},
      {"broken base64", {"create", "tls-cert", "--cert=" + brokenCert, "--key=a.key", kCtl},
       prefix + base::Quote(brokenCert) + " and \"a.key\": invalid TLS certificate: tls: failed to find any PEM data "
                                          "in certificate input"},
      {"no PEM in key", {"create", "tls-cert", "--cert=a.crt", "--key=garbage", kCtl},
       prefix + "\"a.crt\" and \"\": invalid TLS certificate: tls: failed to find any PEM data in key input"},
      {"half a key given as text", {"create", "tls-cert", "--cert=a.crt", "--key=" + key.substr(0, 100), kCtl},
       prefix + "\"a.crt\" and \"\": invalid TLS certificate: tls: failed to find any PEM data in key input"},
      {"key of another certificate", {"create", "tls-cert", "--cert=a.crt", "--key=b.key", kCtl},
       prefix + "\"a.crt\" and \"b.key\": invalid TLS certificate: tls: private key does not match public key"},
      {"key text of another certificate", {"create", "tls-cert", "--cert=b.crt", "--key=" + key, kCtl},
       prefix + "\"b.crt\" and \"\": invalid TLS certificate: tls: private key does not match public key"},
      {"switched", {"create", "tls-cert", "--cert=a.key", "--key=a.crt", kCtl},
       prefix + "\"a.key\" and \"a.crt\": invalid TLS certificate: tls: failed to find certificate PEM data in "
                "certificate input, but did find a private key; PEM inputs may have been switched"},
      {"nothing given", {"create", "tls-cert", kCtl},
       prefix + "\"\" and \"\": invalid TLS certificate: tls: failed to find any PEM data in certificate input"},
  });
}

TEST_F(BadInput, WrongTLSMaterialInTheClusterFile) {
  const std::string unreachable =
      "unable to connect to Velmora Control API: unable to connect to the API server: context deadline exceeded";
  runTable({
      {"authority and client of another cluster", {"get", "nodes", "--cluster=wrongca"},
       "command nodes error: " + unreachable},
      {"key of another certificate", {"get", "nodes", "--cluster=mismatch"},
       "command nodes error: unable to connect to Velmora Control API: unable to load tls certificates: tls: private "
       "key does not match public key"},
      {"unparsable key", {"backup", "--cluster=badkey", "--output=prev"},
       "command backup error: unable to connect to Velmora Control API: unable to load tls certificates: tls: failed "
       "to parse private key"},
      {"certificate not PEM", {"get", "nodes", "--cluster=badcert"},
       "command nodes error: no valid cluster configuration found for cluster \"badcert\": invalidation "
       "configuration: invalid tls client certificate"},
      {"authority not PEM", {"recover", "--cluster=badca"},
       "command recover error: no valid cluster configuration found for cluster \"badca\": invalidation "
       "configuration: invalid tls ca certificate"},
  });
}

TEST_F(BadInput, UnreachableController) {
  runTable({
      {"socket missing", {"get", "nodes", "--socket=missing.sock"},
       "command nodes error: unable to get nodes: rpc error: code = Unavailable desc = ", Match::prefix},
      {"socket a regular file", {"backup", "--socket=a.crt", "--output=prev"},
       "command backup error: unable to download backup: unable to backup: rpc error: code = Unavailable desc = ",
       Match::prefix},
      {"no cluster file and no local socket", {"get", "nodes", "--cluster=nope"},
       "command nodes error: unable to find config \"" + (*dir_ / "home/nope.yaml").string() +
           "\" and failed to connect to socket: unable to find a valid socket"},
      {"kube config missing", {"get", "static-config", "--cluster=nokubeconfig"},
       "command static-config error: unable to connect to Velmora Control API: unable to connect to kubernetes: unable "
       "to build kubernetes configuration from config path: open " + (*dir_ / "missing").string() +
           ": no such file or directory"},
      {"kubernetes API server unreachable", {"support-dump", "--cluster=kube", "--output=prev"},
       "command support-dump error: unable to connect to Velmora Control API: unable to connect to kubernetes: unable "
       "to forward service port: Get \"https://127.0.0.1:1/api/v1/namespaces/velmora/pods?", Match::prefix},
      {"nothing listening on the port", {"restore", "--cluster=closedport", "--backup=garbage.tar"},
       "command restore error: unable to connect to Velmora Control API: unable to connect to the API server: context "
       "deadline exceeded"},
  });
}

// A failed dial leaves the RPC library's threads retrying in the background
// while the process exits. OpenSSL once freed its state under them at exit,
// which the sanitizer build reported as leaks after the error line; the races
// are rare, so the command runs several times, four at once.
TEST_F(BadInput, ExitWhileTheDialStillRetries) {
  const std::string expected = std::string(kErrorPrefix) +
                               "command restore error: unable to connect to Velmora Control API: unable to connect to "
                               "the API server: context deadline exceeded\n";
  for (int round = 0; round < 4; ++round) {
    auto r = testsupport::Run({"/usr/bin/env", "-C", dir_->Path().string(), "VELMORA_HOME=" + (*dir_ / "home").string(),
                               "TERM=dumb", "/bin/sh", "-c", "for i in 1 2 3 4; do \"$@\" 2>\"err$i\" & done; wait",
                               "sh", "/usr/bin/timeout", "-k", "2", "20", kVelctl, "restore", "--cluster=closedport",
                               "--backup=garbage.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 4; ++i) {
      fs::path err = *dir_ / ("err" + std::to_string(i));
      EXPECT_EQ(testsupport::ReadFile(err), expected) << "round " << round << ", run " << i;
      fs::remove(err);
    }
  }
}

// Every command that calls the controller, against each way of misbehaving.
TEST_F(BadInput, MisbehavingController) {
  // Calls made through the generated stubs report an answer that does not
  // decode as a missing message; backup and support-dump read their archive
  // field themselves.
  const std::string noMessage = "rpc error: code = Unimplemented desc = No message returned for unary request";
  struct Command {
    std::vector<std::string> args;
    std::string error;
    std::string undecodable;  // what follows `error` for an undecodable answer
  } commands[] = {
      {{"get", "nodes"}, "command nodes error: unable to get nodes: ", noMessage},
      {{"get", "tls-certs"}, "command tls-certs error: unable to get TLS certificates: ", noMessage},
      {{"get", "acme-certs"}, "command acme-certs error: unable to get ACME certificates: ", noMessage},
      {{"get", "static-config"}, "command static-config error: unable to get static configuration: ", noMessage},
      {{"create", "tls-cert", "--cert=a.crt", "--key=a.key"}, "command tls-cert error: unable to create TLS certificate: ",
       noMessage},
      {{"delete", "node", "--id=x"}, "command node error: unable to delete node: ", noMessage},
      {{"delete", "tls-cert", "--id=x"}, "command tls-cert error: unable to delete TLS certificate: ", noMessage},
      {{"apply", "--file=ok.toml"},
       "command apply error: unable to apply configuration: unable to apply new configuration: ", noMessage},
      {{"backup", "--output=prev"}, "command backup error: unable to download backup: unable to backup: ",
       "malformed response"},
      {{"restore", "--backup=garbage.tar"}, "command restore error: unable to restore backup: unable to restore: ",
       noMessage},
      {{"recover"}, "command recover error: unable to recover node: ", noMessage},
      {{"support-dump", "--output=prev"}, "command support-dump error: unable to retrieve support data: ",
       "malformed response"},
      {{"support", "configs"}, "command configs error: unable to get configs: ", noMessage},
      {{"support", "remove-config", "--id=x"}, "command remove-config error: unable to remove config \"x\": ",
       noMessage},
      {{"support", "services"}, "command services error: unable to get services: ", noMessage},
      {{"support", "tasks"}, "command tasks error: unable to get tasks: ", noMessage},
  };
  struct Server {
    std::string socket;
    std::string status;  // what follows the command's message; empty for the undecodable answer
  } servers[] = {
      {"close.sock", "rpc error: code = Unavailable desc = "},
      {"http1.sock", "rpc error: code = Unavailable desc = "},
      {"slow.sock", "rpc error: code = Unavailable desc = "},
      {"undecodable.sock", ""},
  };
  std::vector<Case> cases;
  for (const Server& server : servers) {
    for (const Command& command : commands) {
      bool undecodable = server.status.empty();
      if (undecodable && command.undecodable.empty()) continue;
      Case c{server.socket + " " + command.args[0] + " " + (command.args.size() > 1 ? command.args[1] : ""),
             command.args, command.error + (undecodable ? command.undecodable : server.status),
             undecodable ? Match::whole : Match::prefix};
      c.args.push_back("--socket=" + server.socket);
      cases.push_back(std::move(c));
    }
  }
  runTable(cases);
}

// A controller that accepts the connection and never says a word: the RPC
// library gives up on the connection after its 20-second handshake limit.
TEST_F(BadInput, SilentControllerFailsAfterTheHandshakeLimit) {
  runTable({{"silent", {"get", "nodes", "--socket=silent.sock"},
             "command nodes error: unable to get nodes: rpc error: code = Unavailable desc = ", Match::prefix,
             std::chrono::seconds{30}}});
}

// A peer for the protocol time limits, served by a Python script: "silent"
// accepts and never says a word, "tls" completes the TLS handshake and then
// says nothing, "full" never accepts and has its accept queue filled, so that
// a further connection attempt is never answered.
class SilentPeer {
 public:
  SilentPeer(const std::string& mode, const fs::path& cert, const fs::path& key) {
    static constexpr const char* kScript =
        "import socket, ssl, sys, threading, time\n"
        "mode, cert, key = sys.argv[1:4]\n"
        "s = socket.socket(); s.bind(('127.0.0.1', 0)); held = []\n"
        "s.listen(0 if mode == 'full' else 16)\n"
        "if mode == 'full':\n"
        "    for _ in range(2):\n"
        "        c = socket.socket(); c.setblocking(False); c.connect_ex(s.getsockname()); held.append(c)\n"
        "    time.sleep(0.2)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(cert, key)\n"
        "def handshake(c):\n"
        "    try: held.append(ctx.wrap_socket(c, server_side=True))\n"
        "    except Exception: pass\n"
        "while mode != 'full':\n"
        "    c, _ = s.accept(); held.append(c)\n"
        "    if mode == 'tls': threading.Thread(target=handshake, args=(c,), daemon=True).start()\n"
        "time.sleep(3600)\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl("/usr/bin/python3", "python3", "-c", kScript, mode.c_str(), cert.c_str(), key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("the " + mode + " peer did not start");
    port_ = line;
  }
  ~SilentPeer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// A Kubernetes API server or Docker Engine that stays silent at the protocol
// level ends the command within the step's limit (divided by 100 here), with
// the limit named: connect 30 s, TLS handshake 10 s, response headers 60 s.
TEST_F(BadInput, SilentPeersFailWithinTheProtocolLimits) {
  const fs::path& d = dir_->Path();
  auto r = testsupport::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-nodes", "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1", "-keyout", (d / "peer.key").string(), "-out",
                             (d / "peer.crt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::create_directories(d / "dockercerts");
  fs::copy_file(d / "peer.crt", d / "dockercerts/ca.pem");
  fs::copy_file(d / "a.crt", d / "dockercerts/cert.pem");
  fs::copy_file(d / "a.key", d / "dockercerts/key.pem");
  SilentPeer silent("silent", d / "peer.crt", d / "peer.key");
  SilentPeer tls("tls", d / "peer.crt", d / "peer.key");
  SilentPeer full("full", d / "peer.crt", d / "peer.key");

  const std::string kube = testsupport::ReadFile(d / "home/kube.yaml");
  auto kubeCluster = [&](const std::string& name, const std::string& server) {
    testsupport::WriteFile(d / ("kubeconfig-" + name),
                           "apiVersion: v1\nclusters:\n- cluster:\n    server: " + server +
                               "\n    insecure-skip-tls-verify: true\n  name: c\ncontexts:\n- context:\n    cluster: c\n"
                               "    user: u\n  name: x\ncurrent-context: x\nusers:\n- name: u\n  user:\n    token: t\n");
    testsupport::WriteFile(d / ("home/" + name + ".yaml"),
                           std::regex_replace(kube, std::regex("config_path: .*"),
                                              "config_path: " + (d / ("kubeconfig-" + name)).string()));
    return std::vector<std::string>{"get", "nodes", "--cluster=" + name};
  };
  const std::map<std::string, std::string> scaled = {{"VELCTL_INTERNAL_TIME_DIVISOR", "100"}};
  auto docker = [&](const std::string& host, bool withTLS) {
    std::map<std::string, std::string> env = scaled;
    env["DOCKER_HOST"] = host;
    if (withTLS) {
      env["DOCKER_TLS_VERIFY"] = "1";
      env["DOCKER_CERT_PATH"] = (d / "dockercerts").string();
    }
    return env;
  };
  const std::vector<std::string> gen = {"setup", "gen", "--cluster=a", "--bundle=a.zip", "--controllers=1",
                                        "--swarm.assetspath=assets"};
  const std::string connect = "timed out after 300ms waiting for the connection";
  const std::string handshake = "timed out after 100ms waiting for the TLS handshake";
  const std::string headers = "timed out after 600ms waiting for the response headers";
  const std::string local = "https://127.0.0.1:";
  const auto bound = std::chrono::seconds{5};
  runTable({
      {"kubernetes, never accepted", kubeCluster("k-full", "http://127.0.0.1:" + full.Port()), connect, Match::suffix,
       bound, scaled},
      {"kubernetes, silent TLS", kubeCluster("k-silent", local + silent.Port()), handshake, Match::suffix, bound,
       scaled},
      // The whole message of one, with the wrapping of its command.
      {"kubernetes, silent plain HTTP", kubeCluster("k-plain", "http://127.0.0.1:" + silent.Port()),
       "command nodes error: unable to connect to Velmora Control API: unable to connect to kubernetes: unable to "
       "forward service port: Get \"http://127.0.0.1:" + silent.Port() +
           "/api/v1/namespaces/velmora/pods?fieldSelector=status.phase%3DRunning&labelSelector=app%3Dvelmora%2Crelease"
           "%3Da%2Ccomponent%3Dcontrollers\": " + headers,
       Match::whole, bound, scaled},
      {"kubernetes, no answer after the handshake", kubeCluster("k-tls", local + tls.Port()), headers, Match::suffix,
       bound, scaled},
      {"docker, never accepted", gen, connect, Match::suffix, bound, docker("tcp://127.0.0.1:" + full.Port(), false)},
      {"docker, silent TLS", gen, handshake, Match::suffix, bound, docker("tcp://127.0.0.1:" + silent.Port(), true)},
      {"docker, no answer after the handshake", gen, headers, Match::suffix, bound,
       docker("tcp://127.0.0.1:" + tls.Port(), true)},
      {"docker, silent Unix socket", gen, headers, Match::suffix, bound,
       docker("unix://" + (d / "silent.sock").string(), false)},
  });
}

// The RPC channel pings the controller while a call is open (every 5.5
// minutes, 20 s to answer; divided by 300 here, with the answer's floor of
// 250 ms). A controller with the RPC library's default policy, scaled the same
// way (a ping without data at most every 5 minutes, two strikes), takes these
// pings through a call long enough for five of them, where a faster client
// would be sent away with "too_many_pings"; a controller stopped in the
// middle of a call is found by them. The library sends pings at most once a
// second, which sets the scale.
TEST_F(BadInput, KeepaliveSparesASlowControllerAndFindsAStoppedOne) {
  const fs::path arrival = *dir_ / "arrived";
  DevController slow({"--socket", (*dir_ / "slow-alive.sock").string(), "--delay-ms", "5800", "--min-ping-interval-ms",
                      "1000"});
  DevController stopping({"--socket", (*dir_ / "stopping.sock").string(), "--delay-ms", "60000",
                          "--min-ping-interval-ms", "1000", "--arrival-file", arrival.string()});
  const std::map<std::string, std::string> scaled = {{"VELCTL_INTERNAL_TIME_DIVISOR", "300"}};
  auto alive = std::async(std::launch::async, [&] {
    return velctl({"get", "nodes", "--socket=slow-alive.sock"}, std::chrono::seconds{20}, scaled);
  });
  auto stopped = std::async(std::launch::async, [&] {
    return velctl({"get", "nodes", "--socket=stopping.sock"}, std::chrono::seconds{20}, scaled);
  });
  while (!fs::exists(arrival)) {
    ASSERT_NE(stopped.wait_for(5ms), std::future_status::ready) << stopped.get().err;
  }
  ::kill(stopping.Pid(), SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  auto r = stopped.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "not found within a ping interval and its answer limit";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(std::string(kErrorPrefix) +
                            "command nodes error: unable to get nodes: rpc error: code = Unavailable desc = ", 0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  ::kill(stopping.Pid(), SIGCONT);

  r = alive.get();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A Swarm host written in brackets is dialled as it stands, not bracketed again.
TEST_F(BadInput, BracketedIPv6HostConnects) {
  DevController v6({"--listen", "[::1]:0", "--bundle", (*dir_ / "a.zip").string()});
  const std::string& address = v6.Address();
  std::string a = testsupport::ReadFile(*dir_ / "home/a.yaml");
  a = std::regex_replace(a, std::regex("port: [0-9]+"), "port: " + address.substr(address.rfind(':') + 1));
  testsupport::WriteFile(*dir_ / "home/v6.yaml", std::regex_replace(a, std::regex("- 127.0.0.1"), "- '[::1]'"));
  auto r = velctl({"get", "nodes", "--cluster=v6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("controller-0"), std::string::npos) << r.out;
  fs::remove(*dir_ / "home/v6.yaml");
}

// A controller answering with millions of nodes that have no field set, two
// bytes each in its message: velctl lists them all with memory bounded by the
// message, not by its rows.
TEST_F(BadInput, MillionsOfEmptyNodesCostMemoryInProportionToTheirMessage) {
  constexpr size_t kNodes = 2'000'000;
  constexpr size_t kMessage = 2 * kNodes;  // a key and a zero length for each node
  const std::string socket = (*dir_ / "empty.sock").string();
  DevController controller({"--socket", socket, "--nodes", "0", "--empty-nodes", std::to_string(kNodes)});
  struct Listing {
    const char* format;
    std::string head, row, separator, tail;
  } listings[] = {
      // ID, NAME and STATUS padded to their headers' widths.
      {"text", "ID  NAME  STATUS  ROLE\n", std::string(18, ' ') + "\n", "", ""},
      {"json", "[", R"({"id":"","name":"","status":"","role":""})", ",", "]\n"},
      {"yaml", "", "- id: \"\"\n  name: \"\"\n  status: \"\"\n  role: \"\"\n", "", ""},
  };
  for (const Listing& l : listings) {
    std::string want = l.head;
    want.reserve(l.head.size() + kNodes * (l.row.size() + l.separator.size()) + l.tail.size());
    for (size_t i = 0; i < kNodes; ++i) (i > 0 ? want += l.separator : want) += l.row;
    want += l.tail;

    auto start = std::chrono::steady_clock::now();
    auto r =
        testsupport::RunMeasured({kVelctl, "get", "nodes", "--socket=" + socket, "--format=" + std::string(l.format)},
                                 {{"VELMORA_HOME", (*dir_ / "home").string()}});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] %zu empty nodes (%zu KiB message) as %s: peak RSS %ld MiB, %.1f s\n", kNodes,
                kMessage >> 10, l.format, r.peakKiB >> 10, seconds);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), want.size()) << l.format;
    EXPECT_TRUE(r.out == want) << l.format << ": " << r.out.substr(0, 200);
    EXPECT_GT(r.peakKiB, 0);
    if (testsupport::MemoryBoundsHold()) {
      EXPECT_LT(r.peakKiB, static_cast<long>(20 * kMessage / 1024 + (64 << 10))) << l.format;
    }
  }
}

// The other controller listings hold millions of entries with no field set
// as well: each prints them all, as YAML (the costliest format), with memory
// bounded by its message.
TEST_F(BadInput, ListingsOfMillionsOfEmptyEntriesCostMemoryInProportionToTheirMessage) {
  constexpr size_t kEntries = 2'000'000;
  constexpr size_t kMessage = 2 * kEntries;
  const std::string socket = (*dir_ / "entries.sock").string();
  DevController controller({"--socket", socket, "--nodes", "0", "--empty-entries", std::to_string(kEntries)});
  struct Listing {
    std::vector<std::string> command;
    std::string row;  // of an empty entry
  } listings[] = {
      {{"get", "tls-certs"},
       "- id: \"\"\n  common_name: \"\"\n  sans: \"\"\n  not_after: \"\"\n  store: \"\"\n  default: false\n"},
      {{"get", "acme-certs"}, "- id: \"\"\n  cn: \"\"\n  sans: \"\"\n  notafter: \"\"\n"},
      {{"support", "configs"}, "- id: \"\"\n  name: \"\"\n  created: \"\"\n"},
      {{"support", "services"}, "- id: \"\"\n  name: \"\"\n"},
      {{"support", "tasks"}, "- id: \"\"\n  service: \"\"\n  desired_state: \"\"\n  last_state: \"\"\n  node: \"\"\n"},
  };
  for (const Listing& l : listings) {
    std::vector<std::string> args = {kVelctl};
    args.insert(args.end(), l.command.begin(), l.command.end());
    args.insert(args.end(), {"--socket=" + socket, "--format=yaml"});
    auto r = testsupport::RunMeasured(args, {{"VELMORA_HOME", (*dir_ / "home").string()}});
    std::string name = l.command.back();
    std::printf("[ measured ] %zu empty %s (%zu KiB message) as yaml: peak RSS %ld MiB\n", kEntries, name.c_str(),
                kMessage >> 10, r.peakKiB >> 10);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    // The entries come last, after those the controller holds of its own.
    size_t tail = kEntries * l.row.size();
    ASSERT_GE(r.out.size(), tail) << name;
    size_t rows = 0;
    for (size_t at = r.out.size() - tail; at < r.out.size() && r.out.compare(at, l.row.size(), l.row) == 0;
         at += l.row.size()) {
      ++rows;
    }
    EXPECT_EQ(rows, kEntries) << name;
    if (testsupport::MemoryBoundsHold()) {
      EXPECT_LT(r.peakKiB, static_cast<long>(20 * kMessage / 1024 + (64 << 10))) << name;
    }
  }
}

// A status message from the controller is shown on the error line with its
// control characters escaped: one line, nothing sent to drive the terminal.
TEST_F(BadInput, ControllerStatusStaysOnOneLine) {
  runTable({{"control", {"get", "nodes", "--socket=control.sock"},
             "command nodes error: unable to get nodes: rpc error: code = Internal desc = "
             "first\\nsecond\\x1b[31mred\\r"}});
}

}  // namespace
