// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/kubeconfig.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "base/base64.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/host_port.h"
#include "dial/proxy.h"
#include "kube/exec_plugin.h"
#include "yaml/document.h"

namespace kube {

namespace {

// The kube config reader's limits: a document is read to its end and an
// anchor may be defined once. Look-ups go a fixed number of levels deep, so a
// node may hold itself.
constexpr yaml::Limits kLimits{.uniqueAnchors = true, .selfReference = true, .wholeDocument = true};

// A loaded YAML document with the few look-ups a kube config needs. Keys and
// values are read as plain text; the kube config schema knows each type.
class YamlDoc {
 public:
  // Returns an empty error on success, which callers test as false. The problem kinds become
  // messages with the line where one applies; excessive aliasing concerns the document as a whole
  // and names none.
  base::Error Load(std::string_view text) {
    if (doc_.Load(text, kLimits)) return {};
    const yaml::Problem& p = doc_.Problem();
    switch (p.kind) {
      case yaml::Problem::Kind::UnknownAnchor: return base::Errorf("yaml: line {}: found undefined alias", p.line);
      case yaml::Problem::Kind::DuplicateAnchor: return base::Errorf("yaml: line {}: second occurrence", p.line);
      case yaml::Problem::Kind::Depth:
        return base::Errorf("yaml: line {}: exceeded max depth of {}", p.line, kLimits.maxDepth);
      case yaml::Problem::Kind::Aliasing: return base::Error::New("yaml: document contains excessive aliasing");
      default: return base::Errorf("yaml: line {}: {}", p.line, p.text.empty() ? "invalid document" : p.text);
    }
  }

  const yaml::Node* Root() const { return doc_.Root(); }

  static const yaml::Node* Get(const yaml::Node* map, std::string_view key) { return yaml::Document::Get(map, key); }

  // A missing list and a node of another type both give an empty span, so callers can loop without
  // checking. The span views the node's own children and must not outlive the document.
  static std::span<const yaml::Node* const> Items(const yaml::Node* seq) {
    if (seq == nullptr || !seq->IsSequence()) return {};
    return seq->children;
  }

  // A missing key, a null and a list or mapping all come back as the empty text. Callers therefore
  // treat "not set" and "set to nothing" alike, and cannot tell a wrongly typed value from an
  // absent one.
  static std::string Text(const yaml::Node* map, std::string_view key) {
    const yaml::Node* n = Get(map, key);
    if (n == nullptr || !n->IsScalar() || n->IsNull()) return {};
    return n->value;
  }

  // YAML 1.1 booleans, as kube config files are written by many tools.
  static base::Result<bool> Bool(const yaml::Node* map, std::string_view key) {
    // An absent or empty value means false. The text is resolved again without regard to how it
    // was written, so a quoted "true" is accepted, while a word such as "maybe" is an error that
    // names the key.
    const std::string v = Text(map, key);
    if (v.empty()) return false;
    const yaml::Resolved r = yaml::Resolve(v);
    if (r.tag == yaml::Tag::Bool) return r.boolean;
    return base::Fail(base::Errorf("{} must be true or false, not {}", key, base::Quote(v)));
  }

  // The entry of a named list ("clusters", "users", "contexts") whose name is
  // `name`, returning its inner record (`field`).
  const yaml::Node* Named(std::string_view list, std::string_view field, std::string_view name) const {
    // The first entry with the name wins; later duplicates are not looked at.
    for (const yaml::Node* item : Items(Get(Root(), list))) {
      if (Text(item, "name") == name) {
        const yaml::Node* inner = Get(item, field);
        // An entry without its inner record stands in for it, so null means only that no entry has
        // the name. A cluster entry holding just a name is thus found here, and fails later for
        // having no server.
        return inner != nullptr ? inner : item;
      }
    }
    return nullptr;
  }

 private:
  // The look-ups hand out pointers taken from this document, so it has to stay alive, and not be
  // loaded again, while any of them is in use.
  yaml::Document doc_;
};

// An empty path stays empty, since joining it would yield the directory itself. With dir
// "/home/u/.kube", "../pki/ca.crt" becomes "/home/u/pki/ca.crt". The ".." is removed from the text
// alone, without consulting symbolic links.
std::string resolvePath(const std::filesystem::path& dir, const std::string& p) {
  if (p.empty() || std::filesystem::path(p).is_absolute()) return p;
  return (dir / p).lexically_normal().string();
}

// The PEM of a "-data" field (base64) or of a referenced file; data wins.
base::Result<std::string> dataOrFile(const YamlDoc& doc, const yaml::Node* map, const std::string& key,
                                     const std::filesystem::path& dir, const KubeConfigSources& sources) {
  // When inline data is present the file is not read, so a stale file path beside it does no harm.
  // The decoding error names the field without quoting its content, which may be a private key.
  if (const std::string data = doc.Text(map, key + "-data"); !data.empty()) {
    auto decoded = base::Base64Decode(data);
    if (!decoded) return base::Fail(base::Errorf("{}-data is not valid base64", key));
    return *decoded;
  }
  const std::string file = doc.Text(map, key);
  // Neither form given is a success with an empty text. Whether the item was required is the
  // caller's decision, as with the check that a certificate and key come together.
  if (file.empty()) return std::string();
  auto content = sources.readFile(resolvePath(dir, file));
  if (!content) return base::Fail(base::Errorf("unable to read {}: {}", key, content.error()));
  return *content;
}

// Splits a server URL into its parts; a URL without a scheme is taken as https.
base::Error parseServer(const std::string& server, RestConfig& cfg) {
  // A view into server, shortened as parts are taken off; the parts that are kept are copied into
  // cfg.
  std::string_view rest = server;
  cfg.scheme = "https";
  if (auto at = rest.find("://"); at != std::string_view::npos) {
    cfg.scheme = base::ToLower(rest.substr(0, at));
    rest.remove_prefix(at + 3);
  }
  if (cfg.scheme != "https" && cfg.scheme != "http") {
    return base::Errorf("server {} has unsupported scheme {}", base::Quote(server), base::Quote(cfg.scheme));
  }
  std::string_view hostPort = rest.substr(0, rest.find('/'));
  std::string_view path = hostPort.size() < rest.size() ? rest.substr(hostPort.size()) : std::string_view();
  // Only the authority is searched. An "@" would be user information, which has no place in
  // RestConfig, and a "?" or "#" here would follow the host without a path. The same characters
  // after the first slash are no error.
  if (hostPort.find('@') != std::string_view::npos || hostPort.find_first_of("?#") != std::string_view::npos) {
    return base::Errorf("server {} is not a valid URL", base::Quote(server));
  }
  const auto split = base::SplitHostPort(hostPort);
  if (!split) {
    if (split.error().kind == base::HostPortFault::Kind::badPort) {
      return base::Errorf("server {} has an invalid port", base::Quote(server));
    }
    return base::Errorf("server {} is not a valid URL", base::Quote(server));
  }
  cfg.host = std::string(split->host);
  if (cfg.host.empty()) return base::Errorf("server {} names no host", base::Quote(server));
  // The port is filled in here, so after a success it is not empty and HostHeader can compare it
  // with the scheme's default.
  cfg.port = split->port.empty() ? (cfg.scheme == "https" ? "443" : "80") : std::string(split->port);
  // The query goes first, then the trailing slashes: "/k8s/?x=1" becomes "/k8s/" and then "/k8s".
  // In the other order the slash would stay. The prefix ends up empty or starting with a slash,
  // which lets ServerURL append it directly to the port.
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  cfg.pathPrefix = std::string(path);
  return {};
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The proxy a cluster's proxy-url names, or why it cannot be used. The URL
// is read as the Go client reads it (its scheme, which must be written out
// and be one of a proxy's, then the authority, which dial::ParseProxyURL
// reads as for the environment's proxies).
base::Result<dial::ProxyURL> clusterProxy(std::string_view url) {
  auto fail = [](std::string_view why) { return base::Fail(base::Error::New(std::string(why))); };
  for (char c : url) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and be taken
    // for a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("could not parse: invalid control character in URL");
  }
  std::string scheme;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == ':') {
      if (i == 0) return fail("could not parse: missing protocol scheme");
      scheme = base::ToLower(url.substr(0, i));
      break;
    }
    if (!isSchemeChar(url[i], i == 0)) {
      // No scheme: a first path segment with a colon is no URL at all.
      const std::string_view segment = url.substr(0, url.find('/'));
      if (segment.find(':') != std::string_view::npos) {
        return fail("could not parse: first path segment in URL cannot contain colon");
      }
      break;
    }
  }
  // An empty scheme is refused here too, so a bare "proxy" is reported as having the unsupported
  // scheme "".
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return base::Fail(
        base::Errorf("unsupported scheme {}, must be http, https, socks5 or socks5h", base::Quote(scheme)));
  }
  // The scheme is not empty at this point and its colon was found, so the offset stays within the
  // text. "http:proxy" is refused here, as nothing after the colon starts an authority.
  if (!url.substr(scheme.size() + 1).starts_with("//")) return fail("the URL names no proxy host");
  auto proxy = dial::ParseProxyURL(url);
  if (!proxy) return base::Fail(base::Errorf("could not parse: {}", proxy.error()));
  return proxy;
}

// The texts of a sequence node (null: none); false when it is something else.
bool texts(const yaml::Node* node, std::vector<std::string>& out) {
  // A null node succeeds and leaves out as it was. On a false return out may already hold the
  // items before the bad one, so callers must give it up.
  if (node == nullptr || (node->IsScalar() && node->IsNull())) return true;
  if (!node->IsSequence()) return false;
  for (const yaml::Node* item : node->children) {
    if (!item->IsScalar()) return false;
    // A null item is kept as an empty text, so the list keeps its length and order.
    out.push_back(item->IsNull() ? std::string() : item->value);
  }
  return true;
}

// Whether a text can be an HTTP header's value: no control character but
// the tab, so that it cannot end the header or start another.
bool headerValue(std::string_view v) {
  // Bytes of 0x80 and above pass, which lets UTF-8 names through; the cast keeps them from
  // comparing as negative.
  return std::ranges::none_of(v, [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// The user's impersonation fields. Only "as" turns impersonation on; the
// others refine it.
base::Error readImpersonation(const YamlDoc& doc, const yaml::Node* user, RestConfig& cfg) {
  cfg.impersonateUser = doc.Text(user, "as");
  // Without "as" the other fields are not even read, so a malformed "as-groups" goes unreported in
  // that case.
  if (cfg.impersonateUser.empty()) return {};
  cfg.impersonateUid = doc.Text(user, "as-uid");
  if (!texts(doc.Get(user, "as-groups"), cfg.impersonateGroups)) return base::Errorf("as-groups must be a list of texts");
  const yaml::Node* extra = doc.Get(user, "as-user-extra");
  if (extra != nullptr && !(extra->IsScalar() && extra->IsNull())) {
    if (!extra->IsMapping()) return base::Errorf("as-user-extra must map keys to lists of texts");
    // A mapping's children alternate between key and value: children 0 and 1 are the first pair, 2
    // and 3 the second. The bound on i + 1 keeps the value's index in range.
    for (size_t i = 0; i + 1 < extra->children.size(); i += 2) {
      const yaml::Node* key = extra->children[i];
      std::vector<std::string> values;
      if (!key->IsScalar() || !texts(extra->children[i + 1], values)) {
        return base::Errorf("as-user-extra must map keys to lists of texts");
      }
      cfg.impersonateExtra.emplace_back(key->value, std::move(values));
    }
  }
  // Checked once everything has been collected, so the user, the uid, the groups and the extra
  // values are all held to the same rule.
  bool valid = headerValue(cfg.impersonateUser) && headerValue(cfg.impersonateUid) &&
               std::ranges::all_of(cfg.impersonateGroups, headerValue);
  for (const auto& [key, values] : cfg.impersonateExtra) valid = valid && std::ranges::all_of(values, headerValue);
  if (!valid) return base::Errorf("the impersonation fields must not hold control characters");
  return {};
}

}  // namespace

// Follows current-context to its cluster and user, then fills the result in that order. The
// cluster comes first because an exec plugin may be told about it. Files are read and plugins run
// only through sources, so a caller can supply its own.
base::Result<RestConfig> DecodeKubeConfig(std::string_view text, const std::string& path,
                                          const KubeConfigSources& sources) {
  // Relative paths in the file count from its directory. For a bare file name this is empty, and
  // they count from the working directory.
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();

  YamlDoc doc;
  if (auto err = doc.Load(text)) return base::Fail(base::Errorf("unable to parse kube config {}: {}", base::Quote(path), err));
  if (doc.Root() == nullptr || !doc.Root()->IsMapping()) {
    return base::Fail(base::Errorf("kube config {} holds no configuration", base::Quote(path)));
  }

  const std::string contextName = doc.Text(doc.Root(), "current-context");
  if (contextName.empty()) return base::Fail(base::Errorf("kube config {} has no current-context", base::Quote(path)));
  const yaml::Node* context = doc.Named("contexts", "context", contextName);
  if (context == nullptr) return base::Fail(base::Errorf("context {} does not exist", base::Quote(contextName)));

  const std::string clusterName = doc.Text(context, "cluster");
  const yaml::Node* cluster = doc.Named("clusters", "cluster", clusterName);
  if (cluster == nullptr) {
    return base::Fail(base::Errorf("cluster {} of context {} does not exist", base::Quote(clusterName), base::Quote(contextName)));
  }
  const std::string userName = doc.Text(context, "user");
  const yaml::Node* user = nullptr;
  // A context may name no user, which gives a configuration without credentials; naming one that
  // does not exist is an error.
  if (!userName.empty()) {
    user = doc.Named("users", "user", userName);
    if (user == nullptr) {
      return base::Fail(base::Errorf("user {} of context {} does not exist", base::Quote(userName), base::Quote(contextName)));
    }
  }

  RestConfig cfg;
  cfg.namespaceName = doc.Text(context, "namespace");

  const std::string server = doc.Text(cluster, "server");
  if (server.empty()) return base::Fail(base::Errorf("cluster {} has no server", base::Quote(clusterName)));
  if (auto err = parseServer(server, cfg)) return base::Fail(err);
  auto ca = dataOrFile(doc, cluster, "certificate-authority", dir, sources);
  if (!ca) return base::Fail(base::Errorf("cluster {}: {}", base::Quote(clusterName), ca.error()));
  cfg.caPem = std::move(*ca);
  auto insecure = doc.Bool(cluster, "insecure-skip-tls-verify");
  if (!insecure) return base::Fail(base::Errorf("cluster {}: {}", base::Quote(clusterName), insecure.error()));
  cfg.insecureSkipVerify = *insecure;
  // The two contradict each other: an authority is there to verify the server, and the flag turns
  // verification off.
  if (cfg.insecureSkipVerify && !cfg.caPem.empty()) {
    return base::Fail(base::Errorf("cluster {}: a certificate authority cannot be combined with insecure-skip-tls-verify",
                                   base::Quote(clusterName)));
  }
  cfg.tlsServerName = doc.Text(cluster, "tls-server-name");
  auto noCompression = doc.Bool(cluster, "disable-compression");
  if (!noCompression) return base::Fail(base::Errorf("cluster {}: {}", base::Quote(clusterName), noCompression.error()));
  cfg.disableCompression = *noCompression;
  // Kept as text as well as parsed: execInfo passes the text on to a plugin, while cfg.proxy holds
  // the parsed form.
  cfg.proxyURL = doc.Text(cluster, "proxy-url");
  if (!cfg.proxyURL.empty()) {
    auto proxy = clusterProxy(cfg.proxyURL);
    if (!proxy) {
      // A proxy URL can carry a password, so the message shows it only through RedactURL.
      return base::Fail(base::Errorf("invalid 'proxy-url' {} for cluster {}: {}", base::Quote(base::RedactURL(cfg.proxyURL)),
                                     base::Quote(clusterName), proxy.error()));
    }
    cfg.proxy = std::move(*proxy);
  }

  if (user == nullptr) return cfg;
  auto userError = [&userName](const base::Error& e) { return base::Fail(base::Errorf("user {}: {}", base::Quote(userName), e)); };

  auto cert = dataOrFile(doc, user, "client-certificate", dir, sources);
  if (!cert) return userError(cert.error());
  auto key = dataOrFile(doc, user, "client-key", dir, sources);
  if (!key) return userError(key.error());
  cfg.clientCertPem = std::move(*cert);
  cfg.clientKeyPem = std::move(*key);
  // True when just one of the two is set. This looks at the kube config's own pair, before a
  // plugin can replace it.
  if (cfg.clientCertPem.empty() != cfg.clientKeyPem.empty()) {
    return userError(base::Errorf("a client certificate and a client key must be given together"));
  }

  cfg.bearerToken = doc.Text(user, "token");
  // The file is read only when no inline token is given. Its content is trimmed because a final
  // newline would otherwise become part of the token.
  if (const std::string tokenFile = doc.Text(user, "tokenFile"); cfg.bearerToken.empty() && !tokenFile.empty()) {
    auto token = sources.readFile(resolvePath(dir, tokenFile));
    if (!token) return userError(base::Errorf("unable to read tokenFile: {}", token.error()));
    cfg.bearerToken = std::string(base::TrimASCIISpace(*token));
  }
  cfg.username = doc.Text(user, "username");
  cfg.password = doc.Text(user, "password");
  // Comes after the token file is read, so a token from there conflicts with a username or
  // password just as an inline one does.
  if (!cfg.bearerToken.empty() && (!cfg.username.empty() || !cfg.password.empty())) {
    return userError(base::Errorf("a token and a username/password cannot both be used"));
  }

  if (auto err = readImpersonation(doc, user, cfg)) return userError(err);

  // The Go client lost its built-in auth providers; exec plugins took their
  // place, and velctl runs those.
  if (const yaml::Node* provider = doc.Get(user, "auth-provider"); provider != nullptr && !provider->IsNull()) {
    return userError(base::Errorf(
        "the {} auth provider is not supported: use an exec credential plugin instead (the user's \"exec\" "
        "field; see https://kubernetes.io/docs/reference/access-authn-authz/authentication/#client-go-credential-plugins)",
        base::Quote(doc.Text(provider, "name"))));
  }

  // Handled last: the plugin is started with cfg, whose server, TLS and proxy settings must be
  // complete, and its answer overrides credentials read above.
  if (const yaml::Node* execNode = doc.Get(user, "exec"); execNode != nullptr && execNode->IsMapping()) {
    ExecConfig exec;
    exec.apiVersion = doc.Text(execNode, "apiVersion");
    exec.command = doc.Text(execNode, "command");
    // A command with a slash is a path, relative to the kube config file; a
    // bare name is looked up in PATH.
    if (exec.command.find('/') != std::string::npos) exec.command = resolvePath(dir, exec.command);
    // Missing args give an empty span and so no arguments. An item that is a list or a mapping is
    // refused rather than dropped, which would shift the arguments after it.
    for (const yaml::Node* arg : doc.Items(doc.Get(execNode, "args"))) {
      if (!arg->IsScalar()) return userError(base::Errorf("exec args must be texts"));
      exec.args.push_back(arg->value);
    }
    for (const yaml::Node* e : doc.Items(doc.Get(execNode, "env"))) {
      const std::string name = doc.Text(e, "name");
      if (name.empty()) return userError(base::Errorf("exec env entry without a name"));
      // An entry without a value sets the variable to the empty text; RunExecPlugin then still
      // replaces an inherited one of that name.
      exec.env.emplace_back(name, doc.Text(e, "value"));
    }
    auto provide = doc.Bool(execNode, "provideClusterInfo");
    if (!provide) return userError(provide.error());
    exec.provideClusterInfo = *provide;
    exec.interactiveMode = doc.Text(execNode, "interactiveMode");
    exec.installHint = doc.Text(execNode, "installHint");
    auto cred = sources.runExec(exec, cfg);
    if (!cred) return userError(cred.error());
    // Certificate and key move together, so a plugin's certificate is not paired with the file's
    // key. A plugin that returns only a token leaves the configured pair in place.
    if (!cred->clientCertPem.empty()) {
      cfg.clientCertPem = std::move(cred->clientCertPem);
      cfg.clientKeyPem = std::move(cred->clientKeyPem);
    }
    // The plugin's token replaces an inline one or one read from tokenFile; an empty one leaves it
    // alone.
    if (!cred->token.empty()) cfg.bearerToken = std::move(cred->token);
  }
  return cfg;
}

std::string RestConfig::HostHeader() const {
  // The port is left out only when it is the default of this very scheme: https on 443 gives just
  // the host, but http on 443 keeps ":443".
  const bool defaultPort = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  if (!defaultPort) return base::JoinHostPort(host, port);
  // A colon in the host marks an IPv6 address, which needs brackets even without a port: "::1"
  // becomes "[::1]".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string RestConfig::ServerURL() const {
  return scheme + "://" + base::JoinHostPort(host, port) + pathPrefix;
}

base::Result<RestConfig> InClusterConfig(const std::string& serviceAccountDir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  // Variables set to nothing count as unset, so both must hold text before the process is taken to
  // run in a cluster.
  if (host == nullptr || port == nullptr || *host == '\0' || *port == '\0') {
    return base::Fail(base::Errorf(
        "no kube config path given and not running inside a cluster (KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be defined)"));
  }
  RestConfig cfg;
  // Building a URL and parsing it again gives the address the same checks as a kube config's
  // server, and fills scheme, host and port in one place.
  if (auto err = parseServer("https://" + base::JoinHostPort(host, port), cfg)) {
    return base::Fail(err);
  }
  const std::filesystem::path dir(serviceAccountDir);
  auto token = base::ReadFile((dir / "token").string());
  if (!token) return base::Fail(base::Errorf("unable to read the service account token: {}", token.error()));
  cfg.bearerToken = std::string(base::TrimASCIISpace(*token));
  auto ca = base::ReadFile((dir / "ca.crt").string());
  if (!ca) return base::Fail(base::Errorf("unable to read the service account authority: {}", ca.error()));
  cfg.caPem = std::move(*ca);
  // The namespace is optional: if its file cannot be read the name stays empty, while a missing
  // token or authority ends the call.
  if (auto ns = base::ReadFile((dir / "namespace").string()))
    cfg.namespaceName = std::string(base::TrimASCIISpace(*ns));
  return cfg;
}

// An empty path means the in-cluster configuration. Otherwise the real file reader and plugin
// runner are handed to DecodeKubeConfig, along with the path that relative names inside the file
// are resolved against.
base::Result<RestConfig> LoadRestConfig(const std::string& path) {
  if (path.empty()) return InClusterConfig();
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  return DecodeKubeConfig(*text, path, KubeConfigSources{base::ReadFile, RunExecPlugin});
}

}  // namespace kube
