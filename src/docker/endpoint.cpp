// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "docker/endpoint.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "base/pathutil.h"

namespace docker {
namespace {

constexpr std::string_view kDefaultHost = "unix:///var/run/docker.sock";
constexpr std::string_view kDefaultTCPPort = "2375";
constexpr std::string_view kDefaultTLSPort = "2376";

std::string getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The host is quoted with any password hidden: a context's host or
// DOCKER_HOST may carry one, which velctl refuses but never repeats.
base::Error hostError(std::string_view text, std::string_view problem) {
  return base::Errorf("unable to parse docker host {}: {}", base::Quote(base::RedactURL(text)), problem);
}

// The HOST[:PORT] or [ADDRESS][:PORT] of a URL, its port checked.
base::Result<base::HostPort> splitAuthority(std::string_view text, std::string_view authority) {
  const auto split = base::SplitHostPort(authority);
  if (!split) {
    switch (split.error().kind) {
      case base::HostPortFault::Kind::missingBracket:
        return base::Fail(hostError(text, "missing ']' in address"));
      case base::HostPortFault::Kind::afterBracket:
        return base::Fail(hostError(text, "invalid address"));
      case base::HostPortFault::Kind::badPort:
        break;
    }
  }
  const std::string_view host = split ? split->host : split.error().host;
  const std::string_view port = split ? split->port : split.error().rest.substr(1);
  if (host.empty()) return base::Fail(hostError(text, "no host"));
  // Port 0 names no port a daemon or an ssh server listens on.
  if (!split || (!port.empty() && base::ParsePort(port) == 0)) {
    return base::Fail(hostError(text, "invalid port " + base::Quote(port)));
  }
  return base::HostPort{host, port};
}

// A part of an ssh:// URL with its %XX escapes decoded, as URLs have them.
base::Result<std::string> unescape(std::string_view text, std::string_view part) {
  auto decoded = base::PercentDecode(part);
  if (!decoded) {
    return base::Fail(hostError(text, "invalid URL escape " + base::Quote(part.substr(decoded.error(), 3))));
  }
  return std::move(*decoded);
}

// ssh://[USER@]HOST[:PORT]: nothing after the host, as the Docker command
// line allows nothing there.
base::Result<SSHTarget> parseSSH(std::string_view text, std::string_view rest) {
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view after = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  std::string_view fragment;
  if (size_t hash = after.find('#'); hash != std::string_view::npos) {
    fragment = after.substr(hash + 1);
    after = after.substr(0, hash);
  }
  std::string_view path = after.substr(0, after.find('?'));
  std::string_view query = after.substr(path.size());
  if (!query.empty()) query.remove_prefix(1);

  SSHTarget target;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return base::Fail(hostError(text, "plain-text password is not supported"));
    }
    auto decoded = unescape(text, user);
    if (!decoded) return base::Fail(decoded.error());
    target.user = std::move(*decoded);
    authority = authority.substr(at + 1);
  }
  auto hp = splitAuthority(text, authority);
  if (!hp) return base::Fail(hp.error());
  auto host = unescape(text, hp->host);
  if (!host) return base::Fail(host.error());
  target.host = std::move(*host);
  target.port = std::string(hp->port);
  if (!path.empty()) return base::Fail(hostError(text, "extra path after the host: " + base::Quote(path)));
  if (!query.empty()) return base::Fail(hostError(text, "extra query after the host: " + base::Quote(query)));
  if (!fragment.empty()) return base::Fail(hostError(text, "extra fragment after the host: " + base::Quote(fragment)));
  return target;
}

// A member of a JSON object as Go decodes a struct field: the exact key,
// else one that differs only in case.
const nlohmann::json* field(const nlohmann::json& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

// A JSON file of the command line's, which must hold an object.
base::Result<nlohmann::json> readJSONObject(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    // Only the position: the configuration file holds registry credentials.
    return base::Fail(base::Errorf("{}: invalid JSON at byte {}", path, e.byte));
  }
  if (!doc.is_object()) return base::Fail(base::Errorf("{}: not a JSON object", path));
  return doc;
}

std::string configDirectory(const Environment& env) {
  return env.configDir.empty() ? base::pathutil::Join(env.home, ".docker") : env.configDir;
}

// The configuration file's current context; empty when there is none (the
// file missing included).
base::Result<std::string> currentContext(const std::string& configFile) {
  auto doc = readJSONObject(configFile);
  if (!doc && doc.error().Is(base::ErrorTag::notExist)) return std::string();
  if (!doc) return base::Fail(base::Errorf("unable to read the docker configuration file: {}", doc.error()));
  const nlohmann::json* current = field(*doc, "currentContext");
  if (current == nullptr || current->is_null()) return std::string();
  if (!current->is_string()) {
    return base::Fail(
        base::Errorf("unable to read the docker configuration file: {}: currentContext is not a string", configFile));
  }
  return current->get<std::string>();
}

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The environment alone, as before contexts.
base::Result<Daemon> fromEnvironment(const Environment& env) {
  // TLS is used when asked for or when certificates are given; either way the
  // daemon's certificate is verified, with the given authority alone.
  const bool tls = !env.tlsVerify.empty() || !env.certPath.empty();
  auto endpoint = ParseHost(env.host.empty() ? kDefaultHost : std::string_view(env.host), tls);
  if (!endpoint) return base::Fail(endpoint.error());
  Daemon daemon{std::string(kDefaultContext), std::move(*endpoint), std::nullopt};
  if (tls && daemon.endpoint.kind != Endpoint::Kind::ssh) {
    const std::string dir = env.certPath.empty() ? base::pathutil::Join(env.home, ".docker") : env.certPath;
    daemon.tls = TLSFiles{base::pathutil::Join(dir, "ca.pem"), base::pathutil::Join(dir, "cert.pem"),
                          base::pathutil::Join(dir, "key.pem"), true};
  }
  return daemon;
}

// A named context of the store under `configDir`; `origin` says who named it.
base::Result<Daemon> fromStore(const std::string& configDir, const std::string& name, const std::string& origin) {
  const std::string id = ContextDirectoryName(name);
  const std::string metaFile = base::pathutil::Join(configDir, "contexts/meta/" + id + "/meta.json");
  auto meta = readJSONObject(metaFile);
  if (!meta && meta.error().Is(base::ErrorTag::notExist)) {
    return base::Fail(base::Errorf("docker context {} ({}) does not exist", base::Quote(name), origin));
  }
  auto storeError = [&](const auto& problem) {
    return base::Fail(base::Errorf("unable to read docker context {}: {}", base::Quote(name), problem));
  };
  if (!meta) return storeError(meta.error());
  const nlohmann::json* endpoints = field(*meta, "Endpoints");
  const nlohmann::json* docker = endpoints != nullptr && endpoints->is_object() && endpoints->contains("docker")
                                     ? &(*endpoints)["docker"]
                                     : nullptr;
  if (docker == nullptr || !docker->is_object()) return storeError(metaFile + ": no docker endpoint");
  std::string host;
  if (const nlohmann::json* h = field(*docker, "Host"); h != nullptr && !h->is_null()) {
    if (!h->is_string()) return storeError(metaFile + ": the docker endpoint's Host is not a string");
    host = h->get<std::string>();
  }
  bool skipVerify = false;
  if (const nlohmann::json* s = field(*docker, "SkipTLSVerify"); s != nullptr && !s->is_null()) {
    if (!s->is_boolean()) return storeError(metaFile + ": the docker endpoint's SkipTLSVerify is not a boolean");
    skipVerify = s->get<bool>();
  }

  // The material the store holds for the endpoint; a certificate counts only
  // with its key.
  const std::string tlsDir = base::pathutil::Join(configDir, "contexts/tls/" + id + "/docker");
  TLSFiles files{base::pathutil::Join(tlsDir, "ca.pem"), base::pathutil::Join(tlsDir, "cert.pem"),
                 base::pathutil::Join(tlsDir, "key.pem"), !skipVerify};
  const bool hasCA = isFile(files.ca);
  const bool hasPair = isFile(files.cert) && isFile(files.key);
  if (!hasCA) files.ca.clear();
  if (!hasPair) {
    files.cert.clear();
    files.key.clear();
  }
  const bool tls = hasCA || hasPair || skipVerify;

  auto endpoint = ParseHost(host, tls);
  if (!endpoint) return base::Fail(endpoint.error());
  Daemon daemon{name, std::move(*endpoint), std::nullopt};
  if (tls && daemon.endpoint.kind == Endpoint::Kind::tcp) daemon.tls = std::move(files);
  return daemon;
}

}  // namespace

Environment Environment::FromProcess() {
  Environment env;
  env.host = getenv("DOCKER_HOST");
  env.certPath = getenv("DOCKER_CERT_PATH");
  env.tlsVerify = getenv("DOCKER_TLS_VERIFY");
  env.apiVersion = getenv("DOCKER_API_VERSION");
  env.home = getenv("HOME");
  env.proxies = dial::ProxyEnvironment::FromProcess();
  env.context = getenv("DOCKER_CONTEXT");
  env.configDir = getenv("DOCKER_CONFIG");
  if (env.home.empty()) {
    if (auto home = base::pathutil::HomeDir()) env.home = *home;
  }
  return env;
}

base::Result<Endpoint> ParseHost(std::string_view text, bool tls) {
  Endpoint ep;
  ep.text = std::string(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    return base::Fail(base::Errorf("unable to parse docker host {}", base::Quote(text)));
  }
  std::string_view proto = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  if (proto == "unix") {
    if (rest.empty()) return base::Fail(hostError(text, "no socket path"));
    ep.kind = Endpoint::Kind::unixSocket;
    ep.path = std::string(rest);
    return ep;
  }
  if (proto == "ssh") {
    auto target = parseSSH(text, rest);
    if (!target) return base::Fail(target.error());
    ep.kind = Endpoint::Kind::ssh;
    ep.ssh = std::move(*target);
    return ep;
  }
  if (proto != "tcp") return base::Fail(hostError(text, "unsupported protocol " + base::Quote(proto)));
  ep.kind = Endpoint::Kind::tcp;
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view base = rest.substr(slash);
    while (base.ends_with('/')) base.remove_suffix(1);
    ep.basePath = std::string(base);
  }
  auto hp = splitAuthority(text, authority);
  if (!hp) return base::Fail(hp.error());
  ep.host = std::string(hp->host);
  ep.port = hp->port.empty() ? std::string(tls ? kDefaultTLSPort : kDefaultTCPPort) : std::string(hp->port);
  return ep;
}

std::vector<std::string> SSHCommand(const SSHTarget& target) {
  // Word for word the Docker command line's (the option and its value in one
  // word, which ssh reads as two): a connection that does not come up is
  // given up after 30 s, and no terminal is asked for, so that nothing of a
  // terminal's comes between the two ends of the stream.
  std::vector<std::string> argv{"ssh", "-o ConnectTimeout=30", "-T"};
  if (!target.user.empty()) argv.insert(argv.end(), {"-l", target.user});
  if (!target.port.empty()) argv.insert(argv.end(), {"-p", target.port});
  // "--": a host that starts with "-" stays a host.
  argv.insert(argv.end(), {"--", target.host, "docker", "system", "dial-stdio"});
  return argv;
}

std::string ContextDirectoryName(std::string_view context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(context.data(), context.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

base::Result<Daemon> ResolveDaemon(const Environment& env) {
  if (!env.host.empty()) return fromEnvironment(env);
  const std::string configDir = configDirectory(env);
  std::string name = env.context;
  std::string origin = "named by DOCKER_CONTEXT";
  if (name.empty()) {
    const std::string configFile = base::pathutil::Join(configDir, "config.json");
    auto current = currentContext(configFile);
    if (!current) return base::Fail(current.error());
    name = std::move(*current);
    origin = "current in " + configFile;
  }
  if (name.empty() || name == kDefaultContext) return fromEnvironment(env);
  return fromStore(configDir, name, origin);
}

}  // namespace docker
