// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The velctl binary as a user runs it: outputs, error line, exit status.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/files.h"
#include "support/process.h"
#include "support/requirements.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

// The root help is compared with this text byte for byte, so a change of spacing, order or the
// final newline in the program has to be made here as well.
constexpr const char* kRootHelp =
    "velctl    velctl is a controller for Velmora (Enterprise Edition).\n"
    "Complete documentation is available at https://doc.velmora.example/velctl.\n"
    "\n"
    "Usage: velctl [command] [resource] [flags]\n"
    "\n"
    "Use \"velctl [command] --help\" for help on any command.\n"
    "\n"
    "Commands:\n"
    "    apply      Apply configuration to a cluster\n"
    "    get        Get resources\n"
    "    create     Create resources\n"
    "    delete     Delete resources\n"
    "    recover    Recovers a cluster that has lost quorum\n"
    "    setup      Setup a cluster to manage\n"
    "\n"
    "    support-dump    Gather data from the cluster to assist in support\n"
    "    backup          Backs up the configuration of a running Velmora cluster\n"
    "    restore         Restore a previously backed up cluster configuration\n"
    "    version         Print version\n"
    "\n"
    "Resources:\n"
    "    acme-certs, ac\n"
    "    nodes, n\n"
    "    tls-certs, tc\n"
    "    static-config, sc\n";

TEST(Velctl, RootHelpForEveryHelpWord) {
  for (const char* word : {"--help", "-h", "-help"}) {
    auto r = testsupport::Run({kVelctl, word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kRootHelp) << word;
    EXPECT_EQ(r.err, "");
  }
}

// A command line that cannot run still prints help on standard output, while the reason goes to
// standard error with status 1. "get node" fails because the resource is spelled "nodes" or "n".
// With a flag in front of the command, as in "--cluster=x get nodes", the root command itself is
// reported as not runnable. The run without arguments names the command by the path it was started
// with, the others by a plain word.
TEST(Velctl, FailuresPrintOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stdoutStart;
    std::string error;
  } cases[] = {
      {{}, "velctl    velctl is", "command " + std::string(kVelctl) + " error: command velctl is not runnable"},
      {{"bogus"}, "velctl    velctl is", "command velctl error: command not found: bogus"},
      {{"get"}, "get    Get resources", "command get error: command get is not runnable"},
      {{"get", "bogus"}, "get    Get resources", "command get error: command not found: bogus"},
      {{"get", "node"}, "get    Get resources", "command get error: command not found: node"},
      {{"support"}, "support    \n", "command support error: command support is not runnable"},
      {{"version", "extra"}, "version    Print version", "command version error: command not found: extra"},
      {{"--cluster=x", "get", "nodes"}, "velctl    velctl is", "command velctl error: command velctl is not runnable"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kVelctl};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.status, 1);
    // Only the start of the help is compared. From offset 0 substr shortens without throwing, so
    // missing help shows as a failed comparison.
    EXPECT_EQ(r.out.substr(0, c.stdoutStart.size()), c.stdoutStart);
    EXPECT_EQ(r.err, "velctl encountered an error: " + c.error + "\n");
  }
}

TEST(Velctl, ErrorLineIsRedOnlyOnAColourTerminal) {
  // An empty value removes the variable from the child's environment.
  auto coloured = testsupport::Run({kVelctl, "get", "bogus"}, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, "",
                                   testsupport::Stdout::terminal);
  // Only the part after the fixed prefix is coloured: 31;1 switches to bold red, and 0 resets it
  // before the newline.
  EXPECT_EQ(coloured.err, "velctl encountered an error: \x1b[31;1mcommand get error: command not found: bogus\x1b[0m\n");
  using Env = std::map<std::string, std::string>;
  // Either condition alone turns colour off on a terminal: a dumb TERM, or NO_COLOR with a value.
  // The map sorts NO_COLOR before TERM, so the failure text shows the NO_COLOR value first.
  for (const Env& env : {Env{{"TERM", "dumb"}, {"NO_COLOR", ""}}, Env{{"TERM", "xterm"}, {"NO_COLOR", "1"}}}) {
    auto plain = testsupport::Run({kVelctl, "get", "bogus"}, env, "", testsupport::Stdout::terminal);
    EXPECT_EQ(plain.err, "velctl encountered an error: command get error: command not found: bogus\n")
        << env.begin()->second << " " << env.rbegin()->second;
  }
  auto piped = testsupport::Run({kVelctl, "get", "bogus"}, {{"TERM", "xterm"}});
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);
}

TEST(Velctl, VersionReport) {
  // An unknown flag after the command and a leading "velctl" word both leave the report unchanged.
  // The first list spells out its type because the element type of the range is deduced from it.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"}, {"version", "--whatever"},
                                        {"velctl", "version"}}) {
    args.insert(args.begin(), kVelctl);
    auto r = testsupport::Run(args);
    EXPECT_EQ(r.status, 0);
    // regex_match has to consume the whole output, so an extra line fails. Compiler and
    // architecture differ between builds and are matched by alternatives; version, codename and
    // build time are fixed.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Version:      v2\\.0\\.5\n"
                                                   "Codename:     Brindlemoor\n"
                                                   "CC version:   (gcc|clang) [^\n]+\n"
                                                   "Built:        2020-07-16T15:06:24Z\n"
                                                   "OS/Arch:      linux/(amd64|arm64)\n")))
        << r.out;
  }
  auto help = testsupport::Run({kVelctl, "version", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "version    Print version\n\nUsage: version [command] [flags] [arguments]\n\n"
            "Use \"version [command] --help\" for help on any command.\n\n");
}

// The manual page lists the commands that the help lists, depth first, each
// with the options and defaults of its own help.
TEST(Velctl, ManualPageFollowsTheHelp) {
  auto man = testsupport::Run({kVelctl, "man"});
  ASSERT_EQ(man.status, 0) << man.err;
  // The page writes a hyphen with a backslash before it; removing that gives the form the help
  // prints.
  auto unescape = [](std::string text) { return std::regex_replace(text, std::regex(R"(\\-)"), "-"); };
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> manOptions;
  std::istringstream lines(man.out);
  const std::regex optionLine(R"(\\fB(\S+?)\\fR.*)");
  // The tilde in the raw string delimiter is needed because the pattern itself contains a closing
  // parenthesis followed by a quote.
  const std::regex defaultAtEnd(R"~(\(default: "(.*)"\)$)~");
  // The option last seen that still waits for its default, which the page puts on a later line;
  // empty when none is waiting.
  std::string option;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.starts_with(".SS velctl ")) {
      // The prefix ".SS velctl " is 11 characters long. Cutting at the first comma then drops
      // aliases: a heading "get nodes, n" would become "get nodes". Without a comma, find returns
      // npos and the whole title stays.
      std::string title = unescape(line.substr(11));
      titles.push_back(title.substr(0, title.find(',')));
    } else if (std::regex_match(line, m, optionLine) && !titles.empty()) {
      // Set only once a title has been read, which keeps titles.back() valid below and ignores
      // options described before the first command. An option without a default is overwritten by
      // the next one and so is not recorded.
      option = unescape(m[1]);
    } else if (!option.empty() && std::regex_search(line, m, defaultAtEnd)) {
      manOptions[titles.back()].push_back(option + "=" + m[1].str());
      option.clear();
    }
  }
  const std::vector<std::string> paths = {
      "apply",       "get",          "get acme-certs", "get nodes", "get tls-certs", "get static-config",
      "create",      "create tls-cert", "delete",      "delete node", "delete tls-cert", "recover",
      "setup",       "setup gen",    "support-dump",   "backup",    "restore",       "version"};
  EXPECT_EQ(titles, paths);

  // The help keeps option and default on one line and capitalises "Default". Both sides are
  // reduced to the form --name=value so that they compare directly.
  const std::regex helpOption(R"~(    (--\S+)  \(Default: "(.*)"\))~");
  for (const std::string& path : paths) {
    std::vector<std::string> argv{kVelctl};
    std::istringstream words(path);
    for (std::string w; words >> w;) argv.push_back(w);
    argv.push_back("--help");
    auto help = testsupport::Run(argv);
    std::vector<std::string> helpOptions;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), helpOption), end; it != end; ++it) {
      helpOptions.push_back((*it)[1].str() + "=" + (*it)[2].str());
    }
    // For a command without such options operator[] creates an empty list, equal to the empty one
    // from the help. The order of the options counts too.
    EXPECT_EQ(manOptions[path], helpOptions) << path;
  }
  // Guards against both patterns matching nothing, when the comparisons above would pass on empty
  // lists.
  EXPECT_FALSE(manOptions["setup gen"].empty());
}

#ifdef VELCTL_STATIC_BINARY
// The static binary starts without the program loader: it loads no shared
// library, so the loader's own tracing never speaks.
TEST(Velctl, StartsWithoutTheLoader) {
  // LD_DEBUG=files makes the dynamic loader report on standard error which libraries it loads.
  auto r = testsupport::Run({kVelctl, "version"}, {{"LD_DEBUG", "files"}});
  ASSERT_EQ(r.status, 0) << r.err;
  if (!testsupport::Emulator().empty()) {
    // Under the emulator the host's shell that starts it reports its own
    // loading; a loader in the emulated program would name the program.
    EXPECT_EQ(r.err.find("velctl"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(r.out.find("Version:"), std::string::npos) << r.out;
}

// Whatever the machine's locale, OpenSSL configuration and name-service
// set-up say, the static binary reads none of them (they belong to the
// system's own C library and OpenSSL), and looks names up in the hosts file.
TEST(Velctl, ReadsNoneOfTheSystemLibrariesConfiguration) {
  VELCTL_NEEDS(testsupport::Run({"strace", "-V"}).status == 0, "strace is not installed");
  testsupport::TempDir dir;
  // This configuration activates a provider whose module does not exist. Its path is also one of
  // the texts the traces are searched for.
  const std::string brokenConf = dir.Write("openssl.cnf", "openssl_conf = broken\n[broken]\nproviders = p\n"
                                                          "[p]\nnone = n\n[n]\nmodule = /nonexistent.so\nactivate = 1\n");
  const std::map<std::string, std::string> env = {{"VELMORA_HOME", (dir / "home").string()},
                                                  {"LANG", "de_DE.UTF-8"},
                                                  {"LC_ALL", "de_DE.UTF-8"},
                                                  {"OPENSSL_CONF", brokenConf},
                                                  {"DOCKER_HOST", "tcp://localhost:1"}};
  // Runs velctl under strace and returns its result with the trace text. The -f flag follows child
  // processes, %file keeps the calls that take a file name, and -o sends the log to a file so that
  // standard error remains the program's own.
  auto traced = [&](const std::string& name, std::vector<std::string> args) {
    const std::string trace = (dir / name).string();
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, kVelctl};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv, env);
    return std::make_pair(r, testsupport::ReadFile(trace));
  };
  // Keys, certificates and a ZIP bundle: OpenSSL and libarchive at work.
  auto [setup, setupTrace] = traced("setup.trace", {"setup", "--swarm", "--swarm.hosts", "127.0.0.1",
                                                    "--output", (dir / "bundle.zip").string()});
  ASSERT_EQ(setup.status, 0) << setup.err;
  // A Docker host by name: looked up in the hosts file, then refused.
  auto [gen, genTrace] = traced("gen.trace", {"setup", "gen", "--swarm.assetspath", (dir / "assets").string()});
  EXPECT_EQ(gen.status, 1);
  EXPECT_NE(gen.err.find("cannot connect to the Docker daemon at tcp://localhost:1: Connection refused"),
            std::string::npos)
      << gen.err;
  // Proves that a lookup took place; without one, the absence of /etc/nsswitch.conf below would
  // say little.
  EXPECT_NE(genTrace.find("\"/etc/hosts\""), std::string::npos) << genTrace;
  for (const std::string& trace : {setupTrace, genTrace}) {
    for (const std::string& path : {brokenConf, std::string("/usr/lib/ssl"), std::string("openssl.cnf"),
                                    std::string("/etc/nsswitch.conf"), std::string("locale"), std::string("gconv")}) {
      // strace logs failed calls too, so even an unsuccessful attempt to open one of these fails
      // the test. The entries match anywhere in the trace, so "openssl.cnf" is caught in whatever
      // directory it is sought.
      EXPECT_EQ(trace.find(path), std::string::npos) << path << " was opened:\n" << trace;
    }
  }
}
#endif

}  // namespace
