// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The docker command's files that name the daemon: its config.json, the
// meta.json of the context it makes current, and a host as DOCKER_HOST or a
// context holds it. The input is the three texts, split at NUL bytes; the
// files are written to a directory of the run's own and read through
// docker::ResolveDaemon as velctl reads them.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "docker/endpoint.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

// The run's home directory, removed when the run ends.
struct Home {
  fs::path dir = fs::temp_directory_path() / ("docker-context-fuzz-" + std::to_string(::getpid()));
  Home() { fs::create_directories(dir / ".docker/contexts/meta" / docker::ContextDirectoryName("fuzzed")); }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const fs::path& home() {
  static const Home home;
  return home.dir;
}

void write(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What a resolved daemon must hold, whichever file it came from.
void checkDaemon(const docker::Daemon& daemon) {
  const docker::Endpoint& ep = daemon.endpoint;
  switch (ep.kind) {
    case docker::Endpoint::Kind::unixSocket:
      fuzzing::Require(!ep.path.empty(), "a socket has a path", ep.text);
      break;
    case docker::Endpoint::Kind::tcp:
      fuzzing::Require(!ep.host.empty() && !ep.port.empty(), "a tcp host has a host and a port", ep.text);
      break;
    case docker::Endpoint::Kind::ssh: {
      fuzzing::Require(!daemon.tls.has_value(), "ssh carries no TLS of velctl's", ep.text);
      fuzzing::Require(!ep.ssh.host.empty(), "an ssh host has a host", ep.text);
      const std::vector<std::string> argv = docker::SSHCommand(ep.ssh);
      // Whatever the host, ssh reads it as the host, never as an option.
      fuzzing::Require(argv.size() >= 8 && argv[argv.size() - 5] == "--" && argv[argv.size() - 4] == ep.ssh.host,
                       "the host follows \"--\"", ep.text);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(fuzzing::Text(data, size), '\0', 3);
  const std::string_view config = parts[0];
  const std::string_view meta = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view host = parts.size() > 2 ? parts[2] : std::string_view();

  const fs::path configFile = home() / ".docker/config.json";
  write(configFile, config);
  write(home() / ".docker/contexts/meta" / docker::ContextDirectoryName("fuzzed") / "meta.json", meta);
  docker::Environment env;
  env.home = home().string();
  if (auto daemon = docker::ResolveDaemon(env)) {
    checkDaemon(*daemon);
  } else {
    const std::string message = daemon.error().Message();
    fuzzing::Require(message.find('\n') == std::string::npos, "the error is one line", message);
    // config.json holds registry credentials: of its faults only the kind
    // and the position are told.
    const std::string prefix = "unable to read the docker configuration file: " + configFile.string() + ": ";
    if (message.starts_with(prefix)) {
      const std::string_view fault = std::string_view(message).substr(prefix.size());
      fuzzing::Require(fault.starts_with("invalid JSON at byte ") || fault == "not a JSON object" ||
                           fault == "currentContext is not a string",
                       "a configuration file's fault tells nothing of its content", message);
    }
  }

  if (auto ep = docker::ParseHost(host, false)) {
    checkDaemon(docker::Daemon{"fuzzed", *ep, std::nullopt});
    fuzzing::Require(ep->text == host, "the host is kept as given for messages", ep->text, host);
  }
  return 0;
}
