// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/exec_plugin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/child_process.h"
#include "base/file_or_content.h"
#include "base/gotext.h"

// Obtains a cluster credential by running a configured command and reading the JSON it prints.
// RunExecPlugin checks the configuration, settles whether the command may use the terminal, then
// starts it with execInfo's JSON in KUBERNETES_EXEC_INFO and its output on a pipe. That output is
// read up to a bound before the child is waited for, and parseCredential sees it only after an
// exit status of zero. The process's own environment is copied for the child and not changed.
extern char** environ;

namespace kube {

namespace {

constexpr std::string_view kV1 = "client.authentication.k8s.io/v1";
constexpr std::string_view kV1beta1 = "client.authentication.k8s.io/v1beta1";

// Optional cluster keys are written only when set, so the plugin can tell an absent setting from
// an empty one. With a server and a proxy alone, "cluster" holds just "server" and "proxy-url".
std::string execInfo(const ExecConfig& exec, const RestConfig& cluster, bool interactive) {
  nlohmann::json spec = {{"interactive", interactive}};
  if (exec.provideClusterInfo) {
    nlohmann::json c = {{"server", cluster.ServerURL()}};
    if (!cluster.tlsServerName.empty()) c["tls-server-name"] = cluster.tlsServerName;
    if (cluster.insecureSkipVerify) c["insecure-skip-tls-verify"] = true;
    if (!cluster.caPem.empty()) c["certificate-authority-data"] = base::Base64Encode(cluster.caPem);
    if (!cluster.proxyURL.empty()) c["proxy-url"] = cluster.proxyURL;
    if (cluster.disableCompression) c["disable-compression"] = true;
    spec["cluster"] = std::move(c);
  }
  nlohmann::json info = {{"apiVersion", exec.apiVersion}, {"kind", "ExecCredential"}, {"spec", std::move(spec)}};
  return info.dump();
}

// Reads the exec plugin's answer. The output holds the secret, so no error
// quotes it.
base::Result<ExecCredential> parseCredential(const std::string& out, const ExecConfig& exec) {
  // With exceptions off, bad JSON gives a discarded value instead of a throw. Text after the
  // object also counts as bad, so a plugin must not log to standard output.
  nlohmann::json doc = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return base::Fail(base::Errorf("exec plugin {} did not print a valid ExecCredential", base::Quote(exec.command)));
  }
  // A missing key and a value that is not a string both read as empty, so the checks below need to
  // test only for emptiness.
  auto text = [](const nlohmann::json& o, const char* key) -> std::string {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text(doc, "kind") != "ExecCredential") {
    return base::Fail(base::Errorf("exec plugin {} did not print an ExecCredential", base::Quote(exec.command)));
  }
  // The answer must repeat the configured version exactly: a v1beta1 reply to a v1 configuration
  // is an error.
  if (const std::string v = text(doc, "apiVersion"); v != exec.apiVersion) {
    return base::Fail(base::Errorf("exec plugin {} answered with apiVersion {}, expected {}", base::Quote(exec.command),
                                   base::Quote(v), base::Quote(exec.apiVersion)));
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object()) {
    return base::Fail(base::Errorf("exec plugin {} returned no status", base::Quote(exec.command)));
  }
  // Positional initialization: the order must match the fields of ExecCredential, which are all
  // strings, so a swap would still compile.
  ExecCredential cred{text(*status, "token"), text(*status, "clientCertificateData"), text(*status, "clientKeyData")};
  // True when exactly one of the two is present; both or neither passes.
  if (cred.clientCertPem.empty() != cred.clientKeyPem.empty()) {
    return base::Fail(
        base::Errorf("exec plugin {} returned a client certificate without its key", base::Quote(exec.command)));
  }
  // The pair check above makes the certificate stand for its key here as well.
  if (cred.token.empty() && cred.clientCertPem.empty()) {
    return base::Fail(base::Errorf("exec plugin {} returned neither a token nor a client certificate and key",
                                   base::Quote(exec.command)));
  }
  return cred;
}

}  // namespace

// Every configuration check comes before the child is started, so a rejected configuration runs
// nothing.
base::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& cluster) {
  if (exec.apiVersion != kV1 && exec.apiVersion != kV1beta1) {
    return base::Fail(base::Errorf("exec plugin: invalid apiVersion {}", base::Quote(exec.apiVersion)));
  }
  if (exec.command.empty()) return base::Fail(base::Errorf("exec plugin: no command given"));
  std::string mode = exec.interactiveMode;
  // Only v1beta1 has a default mode; v1 demands an explicit one.
  if (mode.empty()) {
    if (exec.apiVersion == kV1) {
      return base::Fail(base::Errorf("exec plugin: interactiveMode must be specified for {}", kV1));
    }
    mode = "IfAvailable";
  }
  if (mode != "Never" && mode != "IfAvailable" && mode != "Always") {
    return base::Fail(base::Errorf("exec plugin: invalid interactiveMode {}", base::Quote(mode)));
  }
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (mode == "Always" && !terminal) {
    return base::Fail(base::Errorf("exec plugin {} needs an interactive terminal, and standard input is not one",
                                   base::Quote(exec.command)));
  }
  // "Always" without a terminal has already returned, so this is false for "Never" and otherwise
  // follows the terminal.
  const bool interactive = mode != "Never" && terminal;

  // Environment: ours, then the configured entries (overriding), then the
  // execution information.
  std::vector<std::string> envStore;
  // Replaces every earlier entry of that name. The "=" in the prefix keeps setting PATH from also
  // removing PATHEXT.
  auto setVar = [&envStore](const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(envStore, [&](const std::string& e) { return e.starts_with(prefix); });
    envStore.push_back(prefix + value);
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) envStore.emplace_back(*e);
  for (const auto& [name, value] : exec.env) setVar(name, value);
  // Set last, so neither an inherited nor a configured variable of this name can replace it.
  setVar("KUBERNETES_EXEC_INFO", execInfo(exec, cluster, interactive));

  std::vector<std::string> argStore{exec.command};
  argStore.insert(argStore.end(), exec.args.begin(), exec.args.end());
  auto child = base::ChildProcess::Start({.argv = std::move(argStore),
                                          .env = std::move(envStore),
                                          .input = interactive ? base::ChildInput::inherit : base::ChildInput::devNull,
                                          .output = base::ChildOutput::pipe});
  if (!child) {
    // Only a failure to run the command gets the install hint; a missing pipe says nothing about
    // whether the plugin is installed.
    if (child.error().step == base::ChildProcess::Step::pipe) {
      return base::Fail(base::Errorf("exec plugin: unable to create a pipe: {}", base::ErrnoText(child.error().err)));
    }
    std::string message =
        fmt::format("exec plugin: unable to run {}: {}", base::Quote(exec.command), base::ErrnoText(child.error().err));
    if (!exec.installHint.empty()) message += "\n\n" + exec.installHint;
    return base::Fail(base::Error::New(std::move(message)));
  }

  // Reading comes before Wait: a child blocked on a full pipe would not exit, and both sides would
  // hang.
  base::BoundedRead out = base::ReadUpTo(child->Output(), kMaxExecOutput);
  child->CloseStreams();
  if (out.more) {
    // A plugin that prints without end is stopped: closing the pipe alone
    // would leave one that ignores SIGPIPE running.
    child->Kill();
    return base::Fail(
        base::Errorf("exec plugin {} printed more than {} MiB", base::Quote(exec.command), kMaxExecOutput >> 20));
  }
  const int status = child->Wait();
  // WEXITSTATUS has a meaning only after a normal exit, so a death by signal is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Fail(base::Errorf("exec plugin {} failed: {}", base::Quote(exec.command), base::ExitText(status)));
  }
  return parseCredential(out.data, exec);
}

}  // namespace kube
