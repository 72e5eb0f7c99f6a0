// The velctl binary as a user runs it: outputs, error line, exit status.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/process.h"

namespace {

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
    auto r = testsupport::Run({VELCTL_BINARY, word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kRootHelp) << word;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Velctl, FailuresPrintOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stdoutStart;
    std::string error;
  } cases[] = {
      {{}, "velctl    velctl is", "command " + std::string(VELCTL_BINARY) + " error: command velctl is not runnable"},
      {{"bogus"}, "velctl    velctl is", "command velctl error: command not found: bogus"},
      {{"get"}, "get    Get resources", "command get error: command get is not runnable"},
      {{"get", "bogus"}, "get    Get resources", "command get error: command not found: bogus"},
      {{"get", "node"}, "get    Get resources", "command get error: command not found: node"},
      {{"support"}, "support    \n", "command support error: command support is not runnable"},
      {{"version", "extra"}, "version    Print version", "command version error: command not found: extra"},
      {{"--cluster=x", "get", "nodes"}, "velctl    velctl is", "command velctl error: command velctl is not runnable"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{VELCTL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, c.stdoutStart.size()), c.stdoutStart);
    EXPECT_EQ(r.err, "velctl encountered an error: " + c.error + "\n");
  }
}

TEST(Velctl, ErrorLineIsRedOnlyOnAColourTerminal) {
  // An empty value removes the variable from the child's environment.
  auto coloured = testsupport::Run({VELCTL_BINARY, "get", "bogus"}, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, "",
                                   testsupport::Stdout::terminal);
  EXPECT_EQ(coloured.err, "velctl encountered an error: \x1b[31;1mcommand get error: command not found: bogus\x1b[0m\n");
  using Env = std::map<std::string, std::string>;
  for (const Env& env : {Env{{"TERM", "dumb"}, {"NO_COLOR", ""}}, Env{{"TERM", "xterm"}, {"NO_COLOR", "1"}}}) {
    auto plain = testsupport::Run({VELCTL_BINARY, "get", "bogus"}, env, "", testsupport::Stdout::terminal);
    EXPECT_EQ(plain.err, "velctl encountered an error: command get error: command not found: bogus\n")
        << env.begin()->second << " " << env.rbegin()->second;
  }
  auto piped = testsupport::Run({VELCTL_BINARY, "get", "bogus"}, {{"TERM", "xterm"}});
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);
}

TEST(Velctl, VersionReport) {
  for (std::vector<std::string> args : {std::vector<std::string>{"version"}, {"version", "--whatever"},
                                        {"velctl", "version"}}) {
    args.insert(args.begin(), VELCTL_BINARY);
    auto r = testsupport::Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Version:      v2\\.0\\.5\n"
                                                   "Codename:     Brindlemoor\n"
                                                   "CC version:   (gcc|clang) [^\n]+\n"
                                                   "Built:        2020-07-16T15:06:24Z\n"
                                                   "OS/Arch:      linux/(amd64|arm64)\n")))
        << r.out;
  }
  auto help = testsupport::Run({VELCTL_BINARY, "version", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "version    Print version\n\nUsage: version [command] [flags] [arguments]\n\n"
            "Use \"version [command] --help\" for help on any command.\n\n");
}

// The manual page lists the commands that the help lists, depth first, each
// with the options and defaults of its own help.
TEST(Velctl, ManualPageFollowsTheHelp) {
  auto man = testsupport::Run({VELCTL_BINARY, "man"});
  ASSERT_EQ(man.status, 0) << man.err;
  auto unescape = [](std::string text) { return std::regex_replace(text, std::regex(R"(\\-)"), "-"); };
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> manOptions;
  std::istringstream lines(man.out);
  const std::regex optionLine(R"(\\fB(\S+?)\\fR.*)");
  const std::regex defaultAtEnd(R"~(\(default: "(.*)"\)$)~");
  std::string option;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.starts_with(".SS velctl ")) {
      std::string title = unescape(line.substr(11));
      titles.push_back(title.substr(0, title.find(',')));
    } else if (std::regex_match(line, m, optionLine) && !titles.empty()) {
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

  const std::regex helpOption(R"~(    (--\S+)  \(Default: "(.*)"\))~");
  for (const std::string& path : paths) {
    std::vector<std::string> argv{VELCTL_BINARY};
    std::istringstream words(path);
    for (std::string w; words >> w;) argv.push_back(w);
    argv.push_back("--help");
    auto help = testsupport::Run(argv);
    std::vector<std::string> helpOptions;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), helpOption), end; it != end; ++it) {
      helpOptions.push_back((*it)[1].str() + "=" + (*it)[2].str());
    }
    EXPECT_EQ(manOptions[path], helpOptions) << path;
  }
  EXPECT_FALSE(manOptions["setup gen"].empty());
}

#ifdef VELCTL_STATIC_BINARY
// The static binary starts with glibc alone: every other library is linked in.
TEST(Velctl, StartsWithGlibcAlone) {
  auto r = testsupport::Run({VELCTL_BINARY, "version"}, {{"LD_DEBUG", "files"}});
  ASSERT_EQ(r.status, 0);
  std::set<std::string> loaded;
  const std::regex needed(R"(file=(\S+) \[0\];  needed by)");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), needed), end; it != end; ++it) loaded.insert((*it)[1]);
  EXPECT_EQ(loaded, (std::set<std::string>{"libc.so.6", "libm.so.6"})) << r.err;
}
#endif

}  // namespace
