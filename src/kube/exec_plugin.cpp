/*
 * Runs a credential plugin as a child process and turns the JSON it prints into a token, a client
 * certificate with its key, or both. RunExecPlugin checks the configuration first, then builds the
 * child's environment and arguments, spawns it with standard output on a pipe, reads that pipe to
 * its end and reaps the child. Only the output of a child that exited with 0 reaches
 * parseCredential. The request travels the other way in an environment variable, as the JSON text
 * built by execInfo.
 */
#include "kube/exec_plugin.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file_or_content.h"
#include "base/gotext.h"
#include "base/base64.h"
#include "base/file_or_content.h"

extern char** environ;

namespace kube {

namespace {

constexpr std::string_view kV1 = "client.authentication.k8s.io/v1";
constexpr std::string_view kV1beta1 = "client.authentication.k8s.io/v1beta1";

// Optional cluster fields are left out when unset, so the plugin sees an absent key rather than an
// empty text or false. The authority is held as PEM and has to be encoded again, since the "-data"
// field carries base64.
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

// The status of waitpid is packed and must go through the macros: on Linux an exit with 1 arrives
// as 256 and is shown as "exit status 1".
std::string exitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return "ended abnormally";
}

// Reads the exec plugin's answer. The output holds the secret, so no error
// quotes it.
base::Result<ExecCredential> parseCredential(const std::string& out, const ExecConfig& exec) {
  // With exceptions off, malformed JSON gives a discarded value, which the next check turns into
  // an error.
  nlohmann::json doc = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return base::Fail(base::Errorf("exec plugin {} did not print a valid ExecCredential", base::Quote(exec.command)));
  }
  // A field that is absent or not a string reads as empty, so the checks below treat both alike.
  auto text = [](const nlohmann::json& o, const char* key) -> std::string {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text(doc, "kind") != "ExecCredential") {
    return base::Fail(base::Errorf("exec plugin {} did not print an ExecCredential", base::Quote(exec.command)));
  }
  // The answer must use the very version configured: v1 in reply to a v1beta1 configuration is
  // refused.
  if (const std::string v = text(doc, "apiVersion"); v != exec.apiVersion) {
    return base::Fail(base::Errorf("exec plugin {} answered with apiVersion {}, expected {}", base::Quote(exec.command), base::Quote(v),
                                   base::Quote(exec.apiVersion)));
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object()) {
    return base::Fail(base::Errorf("exec plugin {} returned no status", base::Quote(exec.command)));
  }
  ExecCredential cred{text(*status, "token"), text(*status, "clientCertificateData"), text(*status, "clientKeyData")};
  // The two tests differ when just one half of the pair is present. Past this point, an empty
  // certificate therefore also means an empty key.
  if (cred.clientCertPem.empty() != cred.clientKeyPem.empty()) {
    return base::Fail(base::Errorf("exec plugin {} returned a client certificate without its key", base::Quote(exec.command)));
  }
  if (cred.token.empty() && cred.clientCertPem.empty()) {
    return base::Fail(base::Errorf("exec plugin {} returned neither a token nor a client certificate and key",
                                   base::Quote(exec.command)));
  }
  return cred;
}

}  // namespace

base::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& cluster) {
  if (exec.apiVersion != kV1 && exec.apiVersion != kV1beta1) {
    return base::Fail(base::Errorf("exec plugin: invalid apiVersion {}", base::Quote(exec.apiVersion)));
  }
  if (exec.command.empty()) return base::Fail(base::Errorf("exec plugin: no command given"));
  std::string mode = exec.interactiveMode;
  // An empty mode has a default in v1beta1 only; v1 requires the field to be written out.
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
  // "IfAvailable" becomes true or false here, by whether standard input is a terminal. The result
  // decides both what the plugin is told and which standard input it gets.
  const bool interactive = mode != "Never" && terminal;

  // Environment: ours, then the configured entries (overriding), then the
  // execution information.
  std::vector<std::string> envStore;
  // Erasing before appending leaves one entry per name, even if the inherited environment held
  // several. The "=" in the prefix keeps setting "A" from removing "AB=1".
  auto setVar = [&envStore](const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(envStore, [&](const std::string& e) { return e.starts_with(prefix); });
    envStore.push_back(prefix + value);
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) envStore.emplace_back(*e);
  for (const auto& [name, value] : exec.env) setVar(name, value);
  // Set last, so that neither an inherited value nor a configured entry of this name can replace
  // it.
  setVar("KUBERNETES_EXEC_INFO", execInfo(exec, cluster, interactive));

  // These pointers lead into the strings of envStore, so that vector must not change until the
  // spawn is done; the same holds for argv and argStore. Both arrays must end with a null pointer.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{exec.command};
  argStore.insert(argStore.end(), exec.args.begin(), exec.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
  // standard output does not inherit the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("exec plugin: unable to create a pipe: {}", base::ErrnoText(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!interactive) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // velctl blocks the interrupt signals in all its threads; the plugin gets
  // the mask velctl was started with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  // With a null set this call changes nothing and just fetches the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&mask, sig);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // The spawn call returns its error number instead of setting errno, hence rc in the message
  // below.
  const int rc = posix_spawnp(&pid, exec.command.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before reading starts: while it is open, the read loop would
  // never see the end of the output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    std::string message = fmt::format("exec plugin: unable to run {}: {}", base::Quote(exec.command), base::ErrnoText(rc));
    if (!exec.installHint.empty()) message += "\n\n" + exec.installHint;
    return base::Fail(base::Error::New(std::move(message)));
  }

  std::string out;
  char buf[4096];
  bool tooMuch = false;
  for (;;) {
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      // The size of out never passes the limit, so the subtraction cannot wrap. Exactly 4194304
      // bytes are accepted; one more ends the loop.
      if (static_cast<size_t>(n) > kMaxExecOutput - out.size()) {
        tooMuch = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  // A plugin that prints without end is stopped: closing the pipe alone
  // would leave one that ignores SIGPIPE running.
  if (tooMuch) kill(pid, SIGKILL);
  int status = 0;
  // The pipe is drained before this wait, as a child blocked on a full pipe would never exit. A
  // killed child is waited for too, so that no zombie stays behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the exit status, which would otherwise report our own SIGKILL as the plugin's
  // failure.
  if (tooMuch) {
    return base::Fail(base::Errorf("exec plugin {} printed more than {} MiB", base::Quote(exec.command),
                                   kMaxExecOutput >> 20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Fail(base::Errorf("exec plugin {} failed: {}", base::Quote(exec.command), exitText(status)));
  }
  return parseCredential(out, exec);
}

}  // namespace kube
