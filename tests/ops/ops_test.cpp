// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// backup, restore, recover, support-dump and the support listings, run as the
// real binary against a local controller on a Unix socket; recover's action
// also in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "archive/archive.h"
#include "base/writer.h"
#include "commands/recover.h"
#include "support/files.h"
#include "support/devcontroller.h"
#include "support/process.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;

// Checks velctl from the outside by its exit status, its output and the files it leaves. The Ops
// fixture gives a test its own directory and starts a controller on a socket there; velctl() runs
// the binary inside that directory, so relative paths in arguments and messages stay fixed. The
// controller's store is the state that commands in one test share, so their order matters: a
// restore puts a certificate in and a later backup takes it out for comparison. Derived fixtures
// start the controller with other arguments, and two tests call commands::RunRecover directly.
constexpr std::string_view kCheck = "\u2714";
// The start of the error line of a failed command.
std::string failure(std::string_view command) {
  return "velctl encountered an error: command " + std::string(command) + " error: ";
}

// A store the controller accepts: one TLS store with a default certificate.
std::string makeArchive(archive::Type type, std::string_view defaultCert) {
  base::StringWriter out;
  auto writer = archive::NewWriter(out, type);
  if (!writer) throw std::runtime_error(writer.error().Message());
  // A true result is an error here, so Close runs once AddFile has succeeded, and a failure of
  // either throws. The text is taken after Close, when the archive is finished.
  if ((*writer)->AddFile("tls/default/default-cert", defaultCert) || (*writer)->Close()) {
    throw std::runtime_error("unable to build archive");
  }
  return out.Text();
}

// A failure comes back as its message in angle brackets instead of throwing, so the comparison
// with the expected certificate fails and prints the reason.
std::string entryOf(const std::string& content, archive::Type type, std::string_view name) {
  auto reader = archive::NewReader(content, type);
  if (!reader) return "<" + reader.error().Message() + ">";
  auto entry = (*reader)->ReadFile(name);
  return entry ? *entry : "<" + entry.error().Message() + ">";
}

// A fresh working directory with a local controller serving on a socket in it.
class Ops : public ::testing::Test {
 protected:
  void SetUp() override { SetUpWith({}); }

  // Derived fixtures call this from SetUp with their own arguments. socket_ has to be set first,
  // as startController passes it to the controller and velctl() appends it to the command line.
  void SetUpWith(const std::vector<std::string>& controllerArgs) {
    socket_ = (dir_ / "ctl.sock").string();
    startController(controllerArgs);
  }

  void TearDown() override {
    stopController();
  }

  void startController(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    controller_.emplace(DEVCONTROLLER_PATH, args);
  }

  void stopController() { controller_.reset(); }

  // velctl with `args` and --socket, run from the working directory; `shell`
  // is run by the shell first (limits for the process).
  ProcessResult velctl(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
                       const std::string& shell = "") {
    // The directory is passed as $0 and velctl with its arguments as "$@", so the shell parses
    // neither and an argument such as $SAVED/b.tar arrives unexpanded. exec replaces the shell, so
    // the exit status seen is velctl's own, and limits or ignored signals set by the shell text
    // carry over to it.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && " + shell + " exec \"$@\"", dir_.string(), kVelctl};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--socket=" + socket_);
    return testsupport::Run(argv, env);
  }

  // Fills the store for tests that need something to back up. It leaves fixture.tar or fixture.zip
  // in the directory, which a test that counts files must include. It returns void because
  // ASSERT_EQ needs a function without a result.
  void restoreFixture(archive::Type type, std::string_view cert) {
    std::string name = "fixture." + std::string(type);
    testsupport::WriteFile(dir_ / name, makeArchive(type, cert));
    auto r = velctl({"restore", "--backup=" + name, "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Declaration order matters: dir_ is initialised from tmp_, and controller_, declared last, is
  // destroyed before the directory that holds its socket.
  testsupport::TempDir tmp_{"velctl-ops"};
  fs::path dir_ = tmp_.Path();
  std::string socket_;
  std::optional<testsupport::DevController> controller_;
};

TEST_F(Ops, RestoreThenBackupRoundTripsTheStoreInBothArchiveTypes) {
  // The second pass restores into a store that still holds the first pass's certificate, hence
  // --force. The type is part of the certificate text, so a backup of old data would give
  // "certificate of tar" where "certificate of zip" is expected.
  for (archive::Type type : {archive::kTar, archive::kZip}) {
    SCOPED_TRACE(type);
    std::string cert = "certificate of " + std::string(type);
    std::string input = "in." + std::string(type);
    testsupport::WriteFile(dir_ / input, makeArchive(type, cert));

    auto restored = velctl({"restore", "--backup=" + input, "--force"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "Running cluster restore...ok\n" + std::string(kCheck) +
                                " Successfully restored from previous backup " + input + "\n");
    EXPECT_EQ(restored.err, "");

    auto backup = velctl({"backup", "--archivetype=" + std::string(type)});
    std::string output = "velmora-backup." + std::string(type);
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.out, "Running cluster backup...ok\n" + std::string(kCheck) +
                              " Successfully generated backup archive " + output + "\n");
    EXPECT_EQ(entryOf(testsupport::ReadFile(dir_ / output), type, "tls/default/default-cert"), cert);
    // The archive holds private keys: owner-only.
    EXPECT_EQ(fs::status(dir_ / output).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Nothing but the two archives and their inputs: no temporary files left.
  std::vector<std::string> names;
  // directory_iterator gives no fixed order, so the names are sorted before the exact comparison.
  // ctl.sock is among them because the controller is still running.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ctl.sock", "in.tar", "in.zip", "velmora-backup.tar", "velmora-backup.zip"}));
}

TEST_F(Ops, RestoreIntoAClusterHoldingDataNeedsForce) {
  testsupport::WriteFile(dir_ / "velmora-backup.tar", makeArchive(archive::kTar, "first"));
  // An empty cluster takes the archive without --force, and with the default file name.
  auto first = velctl({"restore"});
  ASSERT_EQ(first.status, 0) << first.err;

  auto refused = velctl({"restore"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Running cluster restore...ko\n");
  EXPECT_EQ(refused.err, failure("restore") +
                             "unable to restore backup: data has been found in the cluster, use the --force option to "
                             "remove it and proceed with the restore\n");

  // Different content under the same name: finding "second" later shows that the forced restore
  // replaced the store and did not merely report success.
  testsupport::WriteFile(dir_ / "velmora-backup.tar", makeArchive(archive::kTar, "second"));
  auto forced = velctl({"restore", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  ASSERT_EQ(velctl({"backup", "--output=after"}).status, 0);
  EXPECT_EQ(entryOf(testsupport::ReadFile(dir_ / "after.tar"), archive::kTar, "tls/default/default-cert"), "second");
}

TEST_F(Ops, RestoreFailuresEndTheStepWithKo) {
  fs::create_directories(dir_ / "archive.d");
  testsupport::WriteFile(dir_ / "archive.d" / "backup", "x");
  testsupport::WriteFile(dir_ / "backup.TAR", "x");
  testsupport::WriteFile(dir_ / "junk.tar", "not a tar archive at all");
  // The first three fail on the name. The extension is case-sensitive, so TAR is rejected; no file
  // called backup exists, yet its type is what is reported, so the type is settled before the file
  // is opened; and the dot in archive.d belongs to the directory, not to an extension. junk.tar
  // passes these checks and is refused by the controller, hence the rpc error.
  struct Case {
    std::string backup;
    std::string error;
  } cases[] = {
      {"backup.TAR", "expected tar or zip got \"TAR\""},
      {"backup", "unknown archive type"},
      {"archive.d/backup", "unknown archive type"},
      {"missing.tar", "unable to read backup file: open missing.tar: no such file or directory"},
      {"junk.tar", "unable to restore: rpc error: code = InvalidArgument desc = unable to read archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup);
    auto r = velctl({"restore", "--backup=" + c.backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Running cluster restore...ko\n");
    EXPECT_TRUE(r.err.starts_with(failure("restore") + "unable to restore backup: " + c.error)) << r.err;
  }
}

TEST_F(Ops, RestoreReadsTheExpandedPathAndReportsItAsTyped) {
  fs::create_directories(dir_ / "saved");
  testsupport::WriteFile(dir_ / "saved" / "b.tar", makeArchive(archive::kTar, "expanded"));
  // velctl expands $SAVED itself, from the environment given here, since the shell leaves it
  // alone.
  auto r = velctl({"restore", "--backup=$SAVED/b.tar"}, {{"SAVED", (dir_ / "saved").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Running cluster restore...ok\n" + std::string(kCheck) +
                       " Successfully restored from previous backup $SAVED/b.tar\n");
}

// The process ends when the command is done: the RPC library's shutdown once
// kept some runs waiting for a poller's timer, ten seconds after the success
// line. Several runs of a transfer long enough to arm that timer, as only some
// runs hit it.
TEST_F(Ops, CommandsExitOnceDone) {
  testsupport::WriteFile(dir_ / "in.tar", makeArchive(archive::kTar, std::string(16 << 20, 'c')));
  for (int run = 0; run < 8; ++run) {
    // The script is written out because velctl() has no place for timeout between exec and the
    // command. Its 5 s limit lies below the ten-second wait, so a stuck process is killed and
    // gives status 124. --force is needed from the second run on, when the store holds data.
    auto r = testsupport::Run({"/bin/sh", "-c", "cd \"$0\" && exec timeout 5 \"$@\"", dir_.string(), kVelctl, "restore",
                               "--backup=in.tar", "--force", "--socket=" + socket_});
    ASSERT_EQ(r.status, 0) << "run " << run << " (124: still running after 5 s): " << r.err;
  }
}

TEST_F(Ops, BackupNamesItsFile) {
  restoreFixture(archive::kTar, "x");
  // The archive type comes from --archivetype and not from the name, so nightly.zip becomes
  // nightly.zip.tar. A trailing slash leaves no file name, and a time stamp takes its place.
  struct Case {
    std::vector<std::string> args;
    std::string pattern;  // the printed and written path
  } cases[] = {
      {{"--archivetype=zip"}, R"(velmora-backup\.zip)"},
      {{"--output=nightly.zip"}, R"(nightly\.zip\.tar)"},
      {{"--output=new/sub/dir/b"}, R"(new/sub/dir/b\.tar)"},
      {{"--output=./backups//"}, R"(backups/\d{4}-\d\d-\d\dT\d{6}\.tar)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velctl(args);
    SCOPED_TRACE(c.args.front());
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The pattern sits in a capture group so that the path velctl printed can be looked up on
    // disk, which the time-stamped name needs because the test cannot know it beforehand.
    std::regex line("Running cluster backup\\.\\.\\.ok\n\u2714 Successfully generated backup archive (" + c.pattern +
                    ")\n");
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir_ / m[1].str()));
  }
  EXPECT_EQ(fs::status(dir_ / "new" / "sub").permissions() & fs::perms::mask,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST_F(Ops, BackupReplacesAnEarlierFileWholeAndKeepsItWhenWritingFails) {
  restoreFixture(archive::kTar, std::string(200000, 'c'));
  // At 4 MiB the old file is larger than the new archive, so writing over it without shortening it
  // would leave a tail that the size check below catches.
  std::string stale(4 << 20, 's');
  testsupport::WriteFile(dir_ / "velmora-backup.tar", stale);

  // The file-size limit makes the write fail part way through the archive.
  auto failed = velctl({"backup"}, {}, "trap '' XFSZ; ulimit -f 100;");
  // Ignoring XFSZ turns a signal that would kill the process into a write error that velctl can
  // report. 100 blocks are 51,200 bytes at 512 bytes a block, or 102,400 at 1,024, both below the
  // 200,000-byte certificate.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "Running cluster backup...ko\n");
  EXPECT_EQ(failed.err, failure("backup") +
                            "unable to save the generated archive: unable to write file: write velmora-backup.tar: "
                            "file too large\n");
  EXPECT_EQ(testsupport::ReadFile(dir_ / "velmora-backup.tar"), stale);

  auto ok = velctl({"backup"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::string written = testsupport::ReadFile(dir_ / "velmora-backup.tar");
  EXPECT_LT(written.size(), stale.size());
  EXPECT_EQ(entryOf(written, archive::kTar, "tls/default/default-cert"), std::string(200000, 'c'));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u) << "temporary file left behind";
}

TEST_F(Ops, BackupFailures) {
  testsupport::WriteFile(dir_ / "plain", "a file, not a directory");
  // Two stages fail here. With plain/b the download has succeeded and saving fails, as plain is a
  // file and cannot hold b.tar. With rar the refusal is an rpc error: velctl passes the type on
  // and the controller rejects it.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--output=plain/b"},
       "unable to save the generated archive: unable create path \"plain/b.tar\": mkdir plain: not a directory"},
      {{"--archivetype=rar"},
       "unable to download backup: unable to backup: rpc error: code = InvalidArgument desc = unsupported archive "
       "type \"rar\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velctl(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Running cluster backup...ko\n");
    EXPECT_EQ(r.err, failure("backup") + c.error + "\n");
  }
}

TEST_F(Ops, SupportDumpWritesTheControllersArchive) {
  auto r = velctl({"support-dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Collecting support information...ok\nSaving archive file...ok\n  > " + std::string(kCheck) +
                       " Successfully generated support file velmora-support-dump.tar.gz\n");
  std::string dump = testsupport::ReadFile(dir_ / "velmora-support-dump.tar.gz");
  ASSERT_GE(dump.size(), 2u);
  EXPECT_EQ(dump.substr(0, 2), "\x1f\x8b");  // gzip

  // The extension .tar.gz counts as one unit: dump.tar.gz is kept, while dump.tar lacks it and
  // becomes dump.tar.tar.gz.
  struct Case {
    std::string output, file;
  } cases[] = {{"dump.tar.gz", "dump.tar.gz"}, {"dump.tar", "dump.tar.tar.gz"}, {"dumps/d", "dumps/d.tar.gz"}};
  for (const Case& c : cases) {
    auto named = velctl({"support-dump", "--output=" + c.output});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(named.out.ends_with(" Successfully generated support file " + c.file + "\n")) << named.out;
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.file)) << c.file;
  }
}

TEST_F(Ops, UnreachableControllerFailsTheFirstStepAndWritesNothing) {
  // With nobody serving the socket the first call fails, and the output ends at that step's ko
  // line: support-dump does not go on to print its saving step.
  stopController();
  for (const auto& [command, step, message] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"support-dump", "Collecting support information...ko\n", "unable to retrieve support data: rpc error: code = Unavailable"},
           {"backup", "Running cluster backup...ko\n", "unable to download backup: unable to backup: rpc error: code = Unavailable"},
       }) {
    auto r = velctl({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, step);
    EXPECT_TRUE(r.err.starts_with(failure(command) + message)) << r.err;
  }
  auto recover = velctl({"recover"});
  EXPECT_EQ(recover.status, 1);
  EXPECT_TRUE(recover.err.starts_with(failure("recover") + "unable to recover node: rpc error: code = Unavailable"))
      << recover.err;
  EXPECT_FALSE(fs::exists(dir_ / "velmora-support-dump.tar.gz"));
  EXPECT_FALSE(fs::exists(dir_ / "velmora-backup.tar"));
}

class LostQuorum : public Ops {
 protected:
  // Calls SetUpWith rather than Ops::SetUp, so the controller is started once, already without a
  // quorum.
  void SetUp() override { SetUpWith({"--lost-quorum"}); }
};

TEST_F(LostQuorum, RecoverPrintsNothingAndTheClusterServesAgain) {
  // This failing backup proves that the cluster is out of service; without it the last backup
  // could pass even if recover did nothing.
  auto before = velctl({"backup"});
  EXPECT_EQ(before.status, 1);
  auto r = velctl({"recover"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(velctl({"backup"}).status, 0);
}

// The command's action in this process, with the client's view around it.
TEST_F(LostQuorum, RunRecoverRecoversALostQuorum) {
  // The client is opened before the recovery and kept across it: the same object first gets code
  // 14, gRPC's Unavailable, and later the certificates.
  auto client = api::Connect("default", socket_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->GetTLSCertificates().error().RpcCode(), 14);

  EXPECT_FALSE(commands::RunRecover("default", socket_));
  EXPECT_TRUE(client->GetTLSCertificates());
  EXPECT_EQ(client->GetNodes()->size(), 1);
}

TEST_F(Ops, RunRecoverReportsTheFailedCall) {
  // none.sock does not exist, although the fixture's controller is running on ctl.sock. The
  // message starts without "velctl encountered an error", so that prefix is added outside
  // RunRecover.
  base::Error err = commands::RunRecover("default", (dir_ / "none.sock").string());
  EXPECT_TRUE(err.Message().starts_with("unable to recover node: rpc error: code = Unavailable desc = "))
      << err.Message();
}

TEST_F(Ops, ListingsInEveryFormat) {
  auto tasksText = velctl({"support", "tasks"});
  ASSERT_EQ(tasksText.status, 0) << tasksText.err;
  std::istringstream lines(tasksText.out);
  std::string header;
  std::getline(lines, header);
  // At least two spaces part the columns, since DESIRED STATE and LAST STATE contain single ones.
  EXPECT_TRUE(std::regex_match(header, std::regex("ID {2,}SERVICE {2,}DESIRED STATE {2,}LAST STATE {2,}NODE"))) << header;
  std::string firstRow;
  std::getline(lines, firstRow);
  // Columns line up with the heading.
  EXPECT_EQ(firstRow.find("velmora_controllers"), header.find("SERVICE"));

  auto tasksJSON = velctl({"support", "tasks", "--format=json"});
  ASSERT_EQ(tasksJSON.status, 0) << tasksJSON.err;
  auto tasks = nlohmann::ordered_json::parse(tasksJSON.out);
  ASSERT_EQ(tasks.size(), 5u);  // three controllers and two proxies
  // ordered_json compares objects in key order, so this checks the order of the fields as well as
  // their values.
  EXPECT_EQ(tasks[0], (nlohmann::ordered_json{{"id", "ctrltask00000000000000001"},
                                              {"service", "velmora_controllers"},
                                              {"desired_state", "running"},
                                              {"last_state", "running"},
                                              {"node", "controller-0"}}));

  auto services = velctl({"support", "services", "--format=yaml"});
  ASSERT_EQ(services.status, 0) << services.err;
  EXPECT_EQ(services.out,
            "- id: velmoractrl000000000000001\n  name: velmora_controllers\n  instances: 3/3\n"
            "- id: velmoraprxy000000000000001\n  name: velmora_proxies\n  instances: 2/2\n");

  auto configs = velctl({"support", "configs", "--format=json"});
  ASSERT_EQ(configs.status, 0) << configs.err;
  auto list = nlohmann::json::parse(configs.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "velmora-static-config");
  EXPECT_EQ(list[1].size(), 3u);
  EXPECT_TRUE(list[1].contains("created"));

  auto xml = velctl({"support", "configs", "--format=xml"});
  EXPECT_EQ(xml.status, 1);
  EXPECT_EQ(xml.out, "");
  EXPECT_EQ(xml.err, failure("configs") + "unable to write configs: no renderer found for \"xml\"\n");
}

TEST_F(Ops, RemoveConfig) {
  auto missing = velctl({"support", "remove-config"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, failure("remove-config") +
                             "unable to remove config \"\": rpc error: code = NotFound desc = config \"\" not found\n");

  // The identifier is read from the listing. Removal takes the first of two configs, so
  // velmora-static-config, second in the list, must be what is left.
  auto configs = nlohmann::json::parse(velctl({"support", "configs", "--format=json"}).out);
  std::string id = configs[0]["id"];
  auto removed = velctl({"support", "remove-config", "--id=" + id});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  auto after = nlohmann::json::parse(velctl({"support", "configs", "--format=json"}).out);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["name"], "velmora-static-config");
}

class NoNodes : public Ops {
 protected:
  void SetUp() override { SetUpWith({"--nodes", "0"}); }
};

TEST_F(NoNodes, TaskListingPrintsItsHeadingWithNoRows) {
  auto r = velctl({"support", "tasks"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no rows the widths come from the headings alone, so exactly two spaces part them.
  EXPECT_EQ(r.out, "ID  SERVICE  DESIRED STATE  LAST STATE  NODE\n");
}

}  // namespace
