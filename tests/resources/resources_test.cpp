// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The node, TLS certificate and ACME certificate resources as an operator runs
// them: the velctl binary against a local controller over a Unix socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "api/client.h"
#include "api/test_support.h"
#include "devcontroller/archive_io.h"
#include "support/process.h"

// The velctl under test: this build's own, or another architecture's (support/process.h).
const std::string kVelctl = testsupport::VelctlUnderTest(VELCTL_BINARY);

namespace {

using testsupport::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A string_view cannot be joined with + to a string, which is why the tests that build on this
// prefix wrap it in std::string first.
constexpr std::string_view kErrorLine = "velctl encountered an error: ";

// A controller on a socket of its own, and velctl pointed at it.
class Cluster {
 public:
  // The socket path is taken from dir_ while controller_ is being built, so dir_ has to exist by
  // then. Flags such as {"--nodes", "3"} reach the controller as {"--socket", "<dir>/api.sock",
  // "--nodes", "3"}.
  explicit Cluster(std::vector<std::string> flags = {}) : controller_(withSocket(dir_ / "api.sock", flags)) {}

  ProcessResult Velctl(std::vector<std::string> args) const { return VelctlOn(dir_ / "api.sock", std::move(args)); }

  // The socket is a parameter so that a test can aim velctl at a path where nothing listens. The
  // flag is appended after the test's own arguments, so args starts with the subcommand's words,
  // as in {"get", "nodes"}.
  ProcessResult VelctlOn(const std::string& socket, std::vector<std::string> args) const {
    std::vector<std::string> argv{kVelctl};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--socket=" + socket);
    // No cluster configuration of the machine's user is ever read.
    return testsupport::Run(argv, {{"VELMORA_HOME", dir_ / "home"}});
  }

  // Fills the controller's certificate store, as a restored backup does.
  void Seed(const devcontroller::Entries& entries) const {
    // The archive takes the same path as a real restore: it is built in memory, written to a file
    // and sent through the client's Restore. The ASSERT macros need a void function, and a failure
    // here leaves only Seed, not the test that called it.
    std::string tar, error;
    ASSERT_TRUE(devcontroller::WriteArchive(devcontroller::ArchiveFormat::tar, entries, tar, error)) << error;
    apitest::WriteFile(dir_ / "seed.tar", tar);
    auto client = api::NewUNIXClient((dir_ / "api.sock").string());
    ASSERT_TRUE(client);
    auto err = client->Restore(dir_ / "seed.tar", true);
    ASSERT_FALSE(err) << err.Message();
  }

  // The node identifiers, in the controller's order.
  std::vector<std::string> NodeIDs() const {
    auto client = api::NewUNIXClient((dir_ / "api.sock").string());
    EXPECT_TRUE(client);
    auto nodes = client->GetNodes();
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and would not
    // compile in a function that returns a vector.
    EXPECT_TRUE(nodes) << nodes.error().Message();
    std::vector<std::string> ids;
    nodes->ForEach([&](const Node& n) { ids.push_back(n.id()); });
    return ids;
  }

  const apitest::TempDir& Dir() const { return dir_; }

 private:
  // Static, since it runs while controller_ is still being initialised. The flags come by value,
  // so the insertion at the front changes only this copy.
  static std::vector<std::string> withSocket(const std::string& socket, std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"--socket", socket});
    return flags;
  }

  // Members are built in declaration order and destroyed in reverse. With dir_ first, the
  // directory exists before the controller opens its socket there and is still around while the
  // controller shuts down. Swapping the two would hand withSocket a path from an unbuilt object.
  apitest::TempDir dir_;
  apitest::DevController controller_;
};

// The command is the word as typed, alias or full name: errorLine("n", "x") gives "velctl
// encountered an error: command n error: x" and a line break, while a call through "nodes" needs
// "nodes" here.
std::string errorLine(std::string_view command, std::string_view message) {
  return fmt::format("{}command {} error: {}\n", kErrorLine, command, message);
}

// Expects success with exactly `out` on standard output.
void expectOutput(const ProcessResult& r, const std::string& out, const std::string& what) {
  // Standard error goes into the message of the status check, so an unexpected failure shows its
  // reason. It must also be empty, which means a warning on a successful run fails the test.
  EXPECT_EQ(r.status, 0) << what << ": " << r.err;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(r.out, out) << what;
}

// The counterpart of expectOutput: the status is exactly 1, the whole of standard error is
// compared, and nothing may have been printed to standard output before the failure.
void expectFailure(const ProcessResult& r, const std::string& errLine, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, errLine) << what;
}

// ---------------------------------------------------------------------------
// Nodes

TEST(Nodes, ListedInEveryFormat) {
  // The controllers that lost contact report themselves down and unreachable.
  Cluster cluster({"--nodes", "3", "--lost-quorum"});
  // The expected tables are built from the identifiers the controller reports, so the test depends
  // on their order and length but not on their text.
  auto id = cluster.NodeIDs();
  ASSERT_EQ(id.size(), 3u);
  ASSERT_EQ(id[0].size(), 25u);  // the ID column below is 25 + 2 wide

  // A column is as wide as its widest cell plus two blanks. "ID" and 25 blanks make 27, the same
  // as a 25-character identifier and its two blanks.
  const std::string pad(25, ' ');
  const std::string text = "ID" + pad + "NAME          STATUS  ROLE\n" +               //
                           id[0] + "  controller-0  Ready   manager (Leader)\n" +         //
                           id[1] + "  controller-1  Down    manager\n" +                  //
                           id[2] + "  controller-2  Down    manager\n";
  expectOutput(cluster.Velctl({"get", "nodes"}), text, "get nodes");
  // The alias and an explicit text format must print the same bytes as the full name with the
  // default format.
  expectOutput(cluster.Velctl({"get", "n", "--format=text"}), text, "get n");

  // The four added columns stand between the usual ones, not after them, so every width to the
  // right of NAME has to be read anew. The last column gets no padding, in the header or in the
  // rows.
  expectOutput(cluster.Velctl({"get", "nodes", "--details"}),
               "ID" + pad + "NAME          MEMBERSHIP  STATUS  AVAILABILITY  ROLE              IP        REACHABILITY\n" +
                   id[0] + "  controller-0  Accepted    Ready   Active        manager (Leader)  10.0.0.2  Reachable\n" +
                   id[1] + "  controller-1  Accepted    Down    Active        manager           10.0.0.3  Unreachable\n" +
                   id[2] + "  controller-2  Accepted    Down    Active        manager           10.0.0.4  Unreachable\n",
               "details");

  // The role ends in a parenthesis followed by a quote, which would close a plain raw string
  // early. The ~ in the delimiter of that piece prevents it. Without --details the membership,
  // availability, ip and reachability keys are left out altogether, not written as empty strings.
  expectOutput(cluster.Velctl({"get", "nodes", "--format", "json"}),
               R"([{"id":")" + id[0] + R"~(","name":"controller-0","status":"Ready","role":"manager (Leader)"},)~" +
                   R"({"id":")" + id[1] + R"(","name":"controller-1","status":"Down","role":"manager"},)" +
                   R"({"id":")" + id[2] + R"(","name":"controller-2","status":"Down","role":"manager"}])" + "\n",
               "json");

  // Only the opening of the output is compared, up to the end of the first row. That is enough to
  // fix the place of the four extra keys among the others.
  auto details = cluster.Velctl({"get", "n", "--format", "json", "--details"});
  EXPECT_THAT(details.out, StartsWith(R"([{"id":")" + id[0] +
                                      R"(","name":"controller-0","membership":"Accepted","status":"Ready",)"
                                      R"~("availability":"Active","role":"manager (Leader)","ip":"10.0.0.2",)~"
                                      R"("reachability":"Reachable"},)"));

  expectOutput(cluster.Velctl({"get", "nodes", "--format", "yaml"}),
               "- id: " + id[0] + "\n  name: controller-0\n  status: Ready\n  role: manager (Leader)\n" +  //
                   "- id: " + id[1] + "\n  name: controller-1\n  status: Down\n  role: manager\n" +       //
                   "- id: " + id[2] + "\n  name: controller-2\n  status: Down\n  role: manager\n",
               "yaml");
}

// One node is needed for the toml case: an empty list is accepted there and prints nothing. The
// toml error comes from a renderer that was found and refused a list, while the others come from
// the lookup by name, where "TEXT" does not match "text".
TEST(Nodes, RenderFailuresComeAfterTheCall) {
  Cluster cluster({"--nodes", "1"});
  struct Case {
    std::string format, error;
  } cases[] = {
      {"toml", "unable to write nodes: toml: top-level values must be Go maps or structs"},
      {"xml", R"(unable to write nodes: no renderer found for "xml")"},
      {"TEXT", R"(unable to write nodes: no renderer found for "TEXT")"},
      {"env", R"(unable to write nodes: no renderer found for "env")"},
  };
  for (const auto& c : cases) {
    expectFailure(cluster.Velctl({"get", "nodes", "--format", c.format}), errorLine("nodes", c.error), c.format);
  }

  // Against a controller that is not there, the call's failure is what shows:
  // the format name was never looked at.
  auto absent = cluster.VelctlOn(cluster.Dir() / "absent.sock", {"get", "n", "--format", "xml"});
  // Only the start of the message is fixed. What follows "desc = " describes the failed connection
  // and is left open.
  EXPECT_EQ(absent.status, 1);
  EXPECT_THAT(absent.err, StartsWith(std::string(kErrorLine) + "command n error: unable to get nodes: rpc error: code = "
                                                               "Unavailable desc = "));
  // An unknown format is reported with the words "no renderer found", so the absence of "renderer"
  // shows that the lookup was not reached.
  EXPECT_THAT(absent.err, Not(HasSubstr("renderer")));
}

// With no rows each column is just its header and two blanks. The details columns do not appear
// even when asked for, so both text calls expect the same line.
TEST(Nodes, EmptyListPrintsTheHeaderOnly) {
  Cluster cluster({"--nodes", "0"});
  expectOutput(cluster.Velctl({"get", "nodes"}), "ID  NAME  STATUS  ROLE\n", "text");
  expectOutput(cluster.Velctl({"get", "nodes", "--details"}), "ID  NAME  STATUS  ROLE\n", "details");
  // An empty listing is an empty JSON array, not null, so a script can loop over it without a
  // special case.
  expectOutput(cluster.Velctl({"get", "nodes", "--format=json"}), "[]\n", "json");
  // An empty list is no top-level value that TOML refuses.
  expectOutput(cluster.Velctl({"get", "nodes", "--format=toml"}), "", "toml");
}

// The node removed is the middle one, because the first is the leader, which the controller
// refuses to remove. It also shows that the remaining nodes keep their order.
TEST(Nodes, Delete) {
  Cluster cluster({"--nodes", "3"});
  auto id = cluster.NodeIDs();
  ASSERT_EQ(id.size(), 3u);

  expectOutput(cluster.Velctl({"delete", "node", "--id", id[1]}), "", "delete node");
  EXPECT_EQ(cluster.NodeIDs(), (std::vector<std::string>{id[0], id[2]}));

  // The identifier goes to the controller as given, empty included; its refusals come back wrapped.
  expectFailure(cluster.Velctl({"delete", "n"}),
                errorLine("n", R"(unable to delete node: rpc error: code = NotFound desc = node "" not found)"),
                "no id");
  expectFailure(cluster.Velctl({"delete", "n", "--id", id[0]}),
                errorLine("n", "unable to delete node: rpc error: code = FailedPrecondition desc = the leader node "
                               "cannot be removed"),
                "leader");
  // The same two nodes as before: neither refused call removed anything.
  EXPECT_EQ(cluster.NodeIDs(), (std::vector<std::string>{id[0], id[2]}));
}

// ---------------------------------------------------------------------------
// TLS certificates

const devcontroller::Entries kTLSFixture = {
    {"tls/default/c1.json", R"({"domain":{"main":"svc-a","sans":["svc-b","svc-c"]},"store":"default"})"},
    {"tls/default/c22.json", R"({"domain":{"main":"svc-d"},"store":"default"})"},
    {"tls/default/default-cert", "c1"},
};

// The fixture's default-cert entry holds "c1", and that is what makes c1 the default row. The
// second identifier is longer and the second document has no sans, so the table has to pad both an
// ID and an empty cell.
TEST(TLSCerts, ListedInEveryFormat) {
  Cluster cluster;
  cluster.Seed(kTLSFixture);

  // Neither document carries a certificate, so NOT AFTER is empty and takes the width of its
  // header: after "svc-b,svc-c" come 2 blanks of its own column and 9 + 2 of the next, 13 in all.
  const std::string text =
      "ID   CN     SANs         NOT AFTER  STORE    DEFAULT\n"
      "c1   svc-a  svc-b,svc-c             default  true\n"
      "c22  svc-d                          default  false\n";
  expectOutput(cluster.Velctl({"get", "tls-certs"}), text, "get tls-certs");
  expectOutput(cluster.Velctl({"get", "tc"}), text, "get tc");

  // The default column is a real boolean here, without quotes, and the empty strings are written
  // out rather than dropped as they are for nodes.
  expectOutput(cluster.Velctl({"get", "tc", "--format", "json"}),
               R"([{"id":"c1","common_name":"svc-a","sans":"svc-b,svc-c","not_after":"","store":"default","default":true},)"
               R"({"id":"c22","common_name":"svc-d","sans":"","not_after":"","store":"default","default":false}])"
               "\n",
               "json");
  expectOutput(cluster.Velctl({"get", "tc", "--format", "yaml"}),
               "- id: c1\n  common_name: svc-a\n  sans: svc-b,svc-c\n  not_after: \"\"\n  store: default\n"
               "  default: true\n"
               "- id: c22\n  common_name: svc-d\n  sans: \"\"\n  not_after: \"\"\n  store: default\n  default: false\n",
               "yaml");

  expectFailure(cluster.Velctl({"get", "tc", "--format", "toml"}),
                errorLine("tc", "unable to write certs: toml: top-level values must be Go maps or structs"), "toml");
  // Format names are compared exactly.
  expectFailure(cluster.Velctl({"get", "tls-certs", "--format", "TEXT"}),
                errorLine("tls-certs", R"(unable to write certs: no renderer found for "TEXT")"), "TEXT");
}

// Names joined to exactly `bytes` bytes: two names around one comma.
std::vector<std::string> sansOfLength(size_t bytes) {
  // Takes at least 1 byte; 0 would wrap around in the unsigned subtraction. For 77 it gives 38 and
  // 38 letters, for 78 it gives 38 and 39, and the comma makes up the total.
  return {std::string((bytes - 1) / 2, 'a'), std::string(bytes - 1 - (bytes - 1) / 2, 'b')};
}

// Expects at least two names and ignores any beyond the second, which fits what sansOfLength
// returns.
std::string joined(const std::vector<std::string>& names) { return names[0] + "," + names[1]; }

// The names go into the JSON text unescaped, so they must not contain quotes or backslashes.
std::string domainDoc(const std::string& main, const std::vector<std::string>& sans) {
  return R"({"domain":{"main":")" + main + R"(","sans":[")" + sans[0] + R"(",")" + sans[1] + R"("]}})";
}

// The two lengths sit on either side of the limit: 77 bytes are printed whole, 78 are cut.
TEST(TLSCerts, LongSANsAreCutForTheTextTableOnly) {
  Cluster cluster;
  auto sans77 = sansOfLength(77), sans78 = sansOfLength(78);
  cluster.Seed({{"tls/default/t77.json", domainDoc("svc", sans77)}, {"tls/default/t78.json", domainDoc("svc", sans78)}});
  const std::string full77 = joined(sans77), full78 = joined(sans78);
  // The first 77 bytes and three dots make 80, so the shortened text is two bytes longer than the
  // 78 it stands for.
  const std::string cut78 = full78.substr(0, 77) + "...";
  ASSERT_EQ(full77.size(), 77u);
  ASSERT_EQ(full78.size(), 78u);

  auto table = [](const std::string& san77, const std::string& san78) {
    // The SANs column follows the wider of the two values: 80 + 2 = 82 when the second is cut, 78
    // + 2 = 80 with --notrunc. The 77-byte row is padded to match, so its blanks differ between
    // the two calls.
    size_t width = std::max(san77.size(), san78.size()) + 2;
    auto cell = [&](const std::string& s) { return s + std::string(width - s.size(), ' '); };
    return "ID   CN   " + cell("SANs") + "NOT AFTER  STORE    DEFAULT\n" +  //
           "t77  svc  " + cell(san77) + "           default  false\n" +     //
           "t78  svc  " + cell(san78) + "           default  false\n";
  };
  expectOutput(cluster.Velctl({"get", "tc"}), table(full77, cut78), "text");
  expectOutput(cluster.Velctl({"get", "tc", "--notrunc"}), table(full77, full78), "notrunc");

  // No --notrunc is given here: the limit belongs to the text table, and the other formats carry
  // all 78 bytes without it.
  auto json = cluster.Velctl({"get", "tc", "--format=json"});
  EXPECT_THAT(json.out, HasSubstr(R"("sans":")" + full78 + "\""));
  auto yaml = cluster.Velctl({"get", "tc", "--format=yaml"});
  EXPECT_THAT(yaml.out, HasSubstr("sans: " + full78 + "\n"));
}

// A key and a self-signed certificate made by openssl, with what the
// controller derives from them: identifier and expiry.
struct OpensslCert {
  // The id is 16 lower-case hexadecimal digits. The expiry is kept in the form the listings print,
  // such as "2030-01-02 03:04:05 +0000 UTC".
  std::string certPath, keyPath, id, notAfter;
};

// Binary mode keeps the PEM text byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string afterEquals(const std::string& line) {
  // Cuts at the first '=', so "notAfter=Jan  2 03:04:05 2030 GMT" leaves the date. Without a '='
  // find returns npos, adding 1 wraps to 0, and the whole line is kept.
  std::string value = line.substr(line.find('=') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// The name serves as both the file stem and the common name, so two certificates in one directory
// need different names. Each call makes a new key, and with it a new fingerprint and identifier.
OpensslCert makeCert(const apitest::TempDir& dir, const std::string& name, const std::string& subjectAltName) {
  OpensslCert c{dir / (name + ".crt"), dir / (name + ".key"), "", ""};
  // The -nodes option writes the key without a passphrase, so the file or its text can be given to
  // velctl as it is.
  auto made = testsupport::Run({OPENSSL_PROGRAM, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                "-nodes", "-keyout", c.keyPath, "-out", c.certPath, "-days", "30", "-subj",
                                "/CN=" + name, "-addext", "subjectAltName=" + subjectAltName});
  EXPECT_EQ(made.status, 0) << made.err;

  // The controller names a certificate after its SHA-256 fingerprint.
  auto fp = testsupport::Run({OPENSSL_PROGRAM, "x509", "-noout", "-fingerprint", "-sha256", "-in", c.certPath});
  // Turns "AB:CD:..." into "abcd...". The cast to unsigned char is there because tolower is
  // undefined for negative values other than EOF.
  for (char ch : afterEquals(fp.out)) {
    if (ch != ':') c.id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  // A SHA-256 fingerprint has 64 hexadecimal digits, of which the identifier keeps the first 16,
  // that is 8 of its 32 bytes.
  c.id.resize(16);

  auto end = testsupport::Run({OPENSSL_PROGRAM, "x509", "-noout", "-enddate", "-in", c.certPath});
  std::tm tm{};
  std::string when = afterEquals(end.out);
  // The blank before %d matches any run of blanks, so days below 10, which openssl pads with a
  // second one, are read too.
  EXPECT_NE(strptime(when.c_str(), "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << when;
  char buf[64];
  // The time is already in UTC and is only rearranged, with no conversion through local time, so
  // the result does not depend on the machine's time zone.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  c.notAfter = buf;
  return c;
}

TEST(TLSCerts, UploadListAndDelete) {
  Cluster cluster;
  // The common name is among the alternative names on purpose: the listing is expected to leave it
  // out and show only "svc-b,svc-c". For the second certificate that leaves nothing, hence its
  // empty sans.
  auto first = makeCert(cluster.Dir(), "svc-a", "DNS:svc-a,DNS:svc-b,DNS:svc-c");
  auto second = makeCert(cluster.Dir(), "svc-d", "DNS:svc-d");

  expectOutput(cluster.Velctl({"create", "tls-cert", "--cert", first.certPath, "--key", first.keyPath, "--isdefault"}),
               "", "create from files");
  // PEM text in place of paths, and no default flag this time.
  expectOutput(cluster.Velctl({"create", "tc", "--cert", readAll(second.certPath), "--key", readAll(second.keyPath)}),
               "", "create from content");

  // The controller lists its store in identifier order.
  std::vector<const OpensslCert*> listed{&first, &second};
  // The identifiers come from freshly made keys, so which certificate is listed first changes from
  // run to run.
  if (second.id < first.id) std::swap(listed[0], listed[1]);
  auto jsonRow = [](const OpensslCert& c, const std::string& cn, const std::string& sans, bool isDefault) {
    return R"({"id":")" + c.id + R"(","common_name":")" + cn + R"(","sans":")" + sans + R"(","not_after":")" +
           c.notAfter + R"(","store":"default","default":)" + (isDefault ? "true" : "false") + "}";
  };
  std::string firstRow = jsonRow(first, "svc-a", "svc-b,svc-c", true), secondRow = jsonRow(second, "svc-d", "", false);
  // Comparing addresses tells whether the swap took place, and the two finished rows are joined in
  // that order.
  std::string rows = listed[0] == &first ? firstRow + "," + secondRow : secondRow + "," + firstRow;
  expectOutput(cluster.Velctl({"get", "tls-certs", "--format", "json"}), "[" + rows + "]\n", "json");

  // Each row is looked for on its own, which keeps the check independent of the order. The second
  // row has 2 blanks after "svc-d" and 13 for its empty SANs cell, the width of "svc-b,svc-c" plus
  // two.
  auto text = cluster.Velctl({"get", "tls-certs"});
  EXPECT_THAT(text.out, HasSubstr(first.id + "  svc-a  svc-b,svc-c  " + first.notAfter + "  default  true\n"));
  EXPECT_THAT(text.out, HasSubstr(second.id + "  svc-d               " + second.notAfter + "  default  false\n"));

  // The same certificate twice is the controller's to refuse.
  expectFailure(
      cluster.Velctl({"create", "tc", "--cert", first.certPath, "--key", first.keyPath}),
      errorLine("tc", R"(unable to create TLS certificate: rpc error: code = AlreadyExists desc = certificate ")" +
                          first.id + R"(" already exists)"),
      "duplicate");

  expectOutput(cluster.Velctl({"delete", "tls-cert", "--id", first.id}), "", "delete");
  // The deleted certificate was the default one. The remaining row still says false: the default
  // does not pass on to another certificate.
  expectOutput(cluster.Velctl({"get", "tc", "--format", "json"}), "[" + secondRow + "]\n", "after delete");
  expectFailure(cluster.Velctl({"delete", "tc", "--id", first.id}),
                errorLine("tc", R"(unable to delete TLS certificate: rpc error: code = NotFound desc = certificate ")" +
                                    first.id + R"(" not found)"),
                "delete twice");
}

// A key given as text must not come back in an error message, so velctl prints "" in place of PEM
// content. Paths, and text that is neither a file nor PEM, are printed as typed.
TEST(TLSCerts, CreateFailuresNeverShowAKey) {
  Cluster cluster;
  auto good = makeCert(cluster.Dir(), "svc-a", "DNS:svc-a");
  auto other = makeCert(cluster.Dir(), "svc-b", "DNS:svc-b");
  const std::string otherKey = readAll(other.keyPath);
  const std::string goodKey = readAll(good.keyPath);
  const std::string files = "unable to read certificate and key from files ";

  // An omitted flag and PEM content both show as "", so the first case and the swapped one share
  // the same opening and differ only in the reason after it. An input that names no file is taken
  // as PEM text, which is why "missing.crt" fails for want of PEM data and not as a missing file.
  struct Case {
    std::string what;
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {"nothing given", {}, files + R"("" and "": invalid TLS certificate: tls: failed to find any PEM data in )"
                                    "certificate input"},
      {"cert neither a file nor PEM",
       {"--cert", "missing.crt", "--key", good.keyPath},
       files + R"("missing.crt" and ")" + good.keyPath +
           R"(": invalid TLS certificate: tls: failed to find any PEM data in certificate input)"},
      {"key content of another certificate",
       {"--cert", good.certPath, "--key", otherKey},
       files + "\"" + good.certPath + R"(" and "": invalid TLS certificate: tls: private key does not match )"
                                      "public key"},
      {"key file of another certificate",
       {"--cert", good.certPath, "--key", other.keyPath},
       files + "\"" + good.certPath + "\" and \"" + other.keyPath +
           R"(": invalid TLS certificate: tls: private key does not match public key)"},
      {"inputs swapped, as content",
       {"--cert", goodKey, "--key", readAll(good.certPath)},
       files + R"("" and "": invalid TLS certificate: tls: failed to find certificate PEM data in certificate )"
               "input, but did find a private key; PEM inputs may have been switched"},
      {"key path is a directory",
       {"--cert", good.certPath, "--key", cluster.Dir().Path().string()},
       files + "\"" + good.certPath + "\" and \"" + cluster.Dir().Path().string() + R"(": unable to read key ")" +
           cluster.Dir().Path().string() + R"(": read )" + cluster.Dir().Path().string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"create", "tc"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = cluster.Velctl(args);
    expectFailure(r, errorLine("tc", c.error), c.what);
    // The exact comparison already covers this for the present table. The separate check still
    // holds if someone changes an expected message.
    EXPECT_THAT(r.err, Not(HasSubstr("PRIVATE KEY"))) << c.what;
  }

  // The store is still empty, so none of the failed calls got as far as creating a certificate.
  auto listed = cluster.Velctl({"get", "tc", "--format=json"});
  EXPECT_EQ(listed.out, "[]\n");
}

TEST(TLSCerts, CreateConnectsBeforeReadingTheFiles) {
  // No configuration file for this cluster and no controller socket: the
  // connection fails before the (absent) certificate is looked at.
  apitest::TempDir home;
  // Run directly rather than through Cluster, which would add --socket. With only --cluster given,
  // velctl looks for nowhere.yaml in the home directory, and that directory is empty.
  auto r = testsupport::Run({kVelctl, "create", "tc", "--cluster", "nowhere"}, {{"VELMORA_HOME", home.Path()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith(std::string(kErrorLine) + "command tc error: unable to find config \"" +
                                (home / "nowhere.yaml").string() + "\""));
  // Missing certificate input is reported in a message containing "certificate", as the test above
  // shows. Its absence here means the files were not yet considered.
  EXPECT_THAT(r.err, Not(HasSubstr("certificate")));
}

// ---------------------------------------------------------------------------
// ACME certificates

TEST(ACMECerts, ListedInEveryFormat) {
  Cluster cluster;
  // The account document sits beside the certificates but must not be listed as one. The empty
  // object is a certificate with no domain and still gets a row under the name of its file.
  cluster.Seed({
      {"acme/le/account.json", R"({"email":"ops@example.com"})"},
      {"acme/le/a1.json", R"({"domain":{"main":"svc-a","sans":["svc-x","svc-y"]}})"},
      {"acme/le/b22.json", R"({"domain":{"main":"svc-b"}})"},
      {"acme/le/c3.json", R"({})"},
  });

  // The last column is empty and not padded, but the SANS column keeps its two blanks, so the rows
  // end in whitespace. An editor that trims it would break the test.
  const std::string text =
      "ID   CN     SANS         NOT AFTER\n"
      "a1   svc-a  svc-x,svc-y  \n"
      "b22  svc-b               \n"
      "c3                       \n";
  expectOutput(cluster.Velctl({"get", "acme-certs"}), text, "get acme-certs");
  expectOutput(cluster.Velctl({"get", "ac"}), text, "get ac");

  // The JSON keys are written as ID, CN, SANS and NotAfter, unlike the snake-case keys of the TLS
  // listing, and YAML puts the same names in lower case, as in notafter.
  expectOutput(cluster.Velctl({"get", "ac", "--format", "json"}),
               R"([{"ID":"a1","CN":"svc-a","SANS":"svc-x,svc-y","NotAfter":""},)"
               R"({"ID":"b22","CN":"svc-b","SANS":"","NotAfter":""},{"ID":"c3","CN":"","SANS":"","NotAfter":""}])"
               "\n",
               "json");
  expectOutput(cluster.Velctl({"get", "ac", "--format", "yaml"}),
               "- id: a1\n  cn: svc-a\n  sans: svc-x,svc-y\n  notafter: \"\"\n"
               "- id: b22\n  cn: svc-b\n  sans: \"\"\n  notafter: \"\"\n"
               "- id: c3\n  cn: \"\"\n  sans: \"\"\n  notafter: \"\"\n",
               "yaml");

  // A rendering failure is reported here with "unable to get", the same words as a failed call,
  // whereas nodes and TLS certificates say "unable to write".
  expectFailure(cluster.Velctl({"get", "ac", "--format", "toml"}),
                errorLine("ac", "unable to get ACME certificates: toml: top-level values must be Go maps or structs"),
                "toml");
  expectFailure(cluster.Velctl({"get", "ac", "--format", "xml"}),
                errorLine("ac", R"(unable to get ACME certificates: no renderer found for "xml")"), "xml");
}

TEST(ACMECerts, LongSANsAreCutForTheTextTableOnly) {
  Cluster cluster;
  auto sans = sansOfLength(78);
  cluster.Seed({{"acme/le/a1.json", R"({"domain":{"main":"svc","sans":[")" + sans[0] + R"(",")" + sans[1] + R"("]}})"}});
  const std::string full = joined(sans), cut = full.substr(0, 77) + "...";

  // With a single row the SANS column is exactly as wide as its value, so two blanks follow it
  // whether it is cut or not, and the empty expiry adds nothing.
  auto line = [](const std::string& s) { return "a1  svc  " + s + "  \n"; };
  auto text = cluster.Velctl({"get", "ac"});
  EXPECT_THAT(text.out, HasSubstr(line(cut)));
  auto whole = cluster.Velctl({"get", "ac", "--notrunc"});
  EXPECT_THAT(whole.out, HasSubstr(line(full)));
  auto json = cluster.Velctl({"get", "ac", "--format=json"});
  EXPECT_EQ(json.out, R"([{"ID":"a1","CN":"svc","SANS":")" + full + R"(","NotAfter":""}])" "\n");
}

// ---------------------------------------------------------------------------
// Failed calls, each wrapped in its own resource's words.

TEST(Resources, FailedCallsAreWrapped) {
  // Listing nodes is not among the cases because it still works without a quorum, as the first
  // node test shows.
  Cluster cluster({"--lost-quorum"});
  // A matching pair is needed: velctl checks the files itself, and a bad pair would fail there
  // before the controller could answer.
  auto cert = makeCert(cluster.Dir(), "svc-a", "DNS:svc-a");
  const std::string lost = "rpc error: code = Unavailable desc = the cluster has lost its quorum, recover it first";
  // The identifier "x" names nothing, yet the expected error is the lost quorum and not NotFound,
  // since the controller refuses the call before it looks for the object.
  struct Case {
    std::vector<std::string> args;
    std::string command, message;
  } cases[] = {
      {{"get", "tls-certs"}, "tls-certs", "unable to get TLS certificates: " + lost},
      {{"get", "ac"}, "ac", "unable to get ACME certificates: " + lost},
      {{"create", "tls-cert", "--cert", cert.certPath, "--key", cert.keyPath}, "tls-cert",
       "unable to create TLS certificate: " + lost},
      {{"delete", "tc", "--id", "x"}, "tc", "unable to delete TLS certificate: " + lost},
      {{"delete", "node", "--id", "x"}, "node", "unable to delete node: " + lost},
  };
  for (const auto& c : cases) {
    // The first two arguments label a failing case, so each entry in the table needs at least a
    // verb and a resource.
    expectFailure(cluster.Velctl(c.args), errorLine(c.command, c.message), c.args[0] + " " + c.args[1]);
  }
}

}  // namespace
