// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The client's calls against a local controller on a Unix socket.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/client.h"
#include "tls/pki.h"
#include "devcontroller/archive_io.h"
#include "test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A listing's elements, decoded.
template <class Message>
std::vector<Message> elements(const api::MessageList<Message>& list) {
  // ForEach passes each message by reference, so the copies gathered here stay usable whatever
  // later happens to the listing.
  std::vector<Message> all;
  list.ForEach([&](const Message& m) { all.push_back(m); });
  return all;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own directory,
// socket and three-node controller. Nodes, certificates or configuration changed in one test are
// therefore not seen by the next.
class ClientTest : public ::testing::Test {
 protected:
  api::Client Connect() {
    auto client = api::Connect("default", socket_);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // Declaration order matters: `socket_` is built from `dir_`, and `controller_` is started with
  // `socket_`. Destruction runs in reverse, so the controller goes before the directory that holds
  // its socket.
  apitest::TempDir dir_;
  std::string socket_ = dir_ / "c.sock";
  apitest::DevController controller_{{"--socket", socket_, "--nodes", "3"}};
};

TEST_F(ClientTest, NodesAndRemoval) {
  api::Client client = Connect();
  auto list = client.GetNodes();
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<Node> nodes;
  list->ForEach([&](const Node& n) { nodes.push_back(n); });
  ASSERT_EQ(nodes.size(), 3);
  EXPECT_EQ(list->size(), 3);
  // The assertions rely on the listing's order: the leader comes first, and names count from zero,
  // so index 1 is "controller-1".
  EXPECT_TRUE(nodes[0].is_leader());
  EXPECT_FALSE(nodes[1].is_leader());
  EXPECT_EQ(nodes[1].name(), "controller-1");

  RemoveNodeRequest remove;
  remove.set_id(nodes[1].id());
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  // Results work the other way round: they are true when they hold a value.
  EXPECT_FALSE(client.RemoveNode(remove));
  EXPECT_EQ(client.GetNodes()->size(), 2);

  remove.set_id("nope");
  base::Error err = client.RemoveNode(remove);
  EXPECT_EQ(err.Message(), "rpc error: code = NotFound desc = node \"nope\" not found");
  EXPECT_TRUE(err.Is(base::ErrorTag::rpcStatus));
  // 5 is gRPC's NOT_FOUND, the same status the message spells out, so callers can branch on the
  // number instead of parsing text.
  EXPECT_EQ(err.RpcCode(), 5);
  EXPECT_FALSE(client.Close());
}

// The names of this process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  // Linux keeps one directory per thread here, and its `comm` file holds the thread's name
  // followed by a newline, which getline drops.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// The RPC library's event engine starts its threads as soon as it is made; a
// plaintext call on a socket has no work for it, so it is never made.
TEST_F(ClientTest, ASocketCallStartsNoEventEngineThreads) {
  auto engineThreads = [] {
    auto names = threadNames();
    // Linux cuts thread names to 15 characters. Both names are shorter, at 12 and 13, so comparing
    // them whole works.
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n) { return n == "event_engine" || n == "timer_manager"; });
  };
  // Threads belong to the whole process, so the final check says something about this call only if
  // the count starts at zero.
  ASSERT_EQ(engineThreads(), 0) << "an earlier test in this process made the engine: run this one on its own";
  api::Client client = Connect();
  auto list = client.GetNodes();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->size(), 3);
  EXPECT_EQ(engineThreads(), 0) << ::testing::PrintToString(threadNames());
}

TEST_F(ClientTest, TLSCertificatesRoundTrip) {
  using namespace std::chrono_literals;
  auto caKey = tls::GeneratePrivateKeyOfType(tls::ECDSA, 256);
  ASSERT_TRUE(caKey);
  auto ca = tls::GenerateCA(caKey->signer, 24h);
  ASSERT_TRUE(ca);
  // The CA's key only signs here. The certificate comes with a key of its own in `keyPEM`, which
  // is why `caKey->pem` can serve as the wrong key further down.
  auto cert = tls::GenerateCert(caKey->signer, *ca, 24h, "web.example", {tls::ExtKeyUsage::ServerAuth});
  ASSERT_TRUE(cert);

  api::Client client = Connect();
  auto empty = client.GetTLSCertificates();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);

  AddTLSCertificateRequest add;
  add.set_certificate(cert->certPEM);
  add.set_key(cert->keyPEM);
  add.set_store("default");
  // The trailing underscore comes from protobuf, because `default` is a C++ keyword.
  add.set_default_(true);
  ASSERT_FALSE(client.AddTLSCertificate(add));

  auto listed = client.GetTLSCertificates();
  ASSERT_TRUE(listed);
  std::vector<TLSCertificateMetadata> certificates = elements(*listed);
  ASSERT_EQ(certificates.size(), 1);
  const TLSCertificateMetadata& meta = certificates[0];
  // Only "web.example" was requested above, yet "localhost" is listed after it. ElementsAre checks
  // the order as well as the contents.
  EXPECT_THAT(meta.domains(), ElementsAre("web.example", "localhost"));
  EXPECT_EQ(meta.store(), "default");
  EXPECT_TRUE(meta.default_());
  // The expiry depends on when the test runs, so only the fixed UTC suffix is compared.
  EXPECT_THAT(meta.not_after(), HasSubstr(" +0000 UTC"));

  // A key of another certificate is refused.
  add.set_key(caKey->pem);
  // The request still carries the certificate, store and default flag that were accepted before,
  // so the key is the only reason left for a refusal.
  EXPECT_THAT(client.AddTLSCertificate(add).Message(), StartsWith("rpc error: code = InvalidArgument desc = "));

  RemoveTLSCertificateRequest remove;
  remove.set_id(meta.id());
  EXPECT_FALSE(client.RemoveTLSCertificate(remove));
  // Reaching zero after a single removal also shows that the refused request stored nothing.
  EXPECT_EQ(client.GetTLSCertificates()->size(), 0);
}

TEST_F(ClientTest, ApplyAndReadBack) {
  api::Client client = Connect();
  ASSERT_FALSE(client.Apply(R"({"entryPoints":{"web":{"address":":80"}}})"));
  auto config = client.GetStaticConfiguration();
  ASSERT_TRUE(config);
  // The comparison is on the exact text, so the configuration must come back without being
  // reformatted or having its keys reordered.
  EXPECT_EQ(config->config(), R"({"entryPoints":{"web":{"address":":80"}}})");

  EXPECT_EQ(client.Apply("not json").Message(),
            "unable to apply new configuration: rpc error: code = InvalidArgument desc = invalid configuration: not a "
            "JSON object");
}

TEST_F(ClientTest, BackupAndRestore) {
  api::Client client = Connect();

  // A cluster whose stored ACME certificate is larger than the transport's
  // usual 4 MiB limit, in both directions.
  std::string big(6 << 20, 'x');
  // The padding is 6 << 20 = 6291456 bytes against a limit of 4194304, so the entry exceeds it
  // both when restored and when backed up.
  devcontroller::Entries entries = {
      {"acme/le/account.json", R"({"email":"ops@example.com"})"},
      {"acme/le/c1.json", R"({"domain":{"main":"a.example","sans":["b.example"]},"padding":")" + big + "\"}"},
  };
  std::string tar, error;
  ASSERT_TRUE(devcontroller::WriteArchive(devcontroller::ArchiveFormat::tar, entries, tar, error)) << error;
  apitest::WriteFile(dir_ / "in.tar", tar);
  // The second argument is the force flag. False is enough here because a fresh controller has no
  // data to replace.
  ASSERT_FALSE(client.Restore(dir_ / "in.tar", false));

  auto acme = client.GetACMECertificates();
  ASSERT_TRUE(acme);
  std::vector<CertificateMeta> certificates = elements(*acme);
  // The account file in the same folder is not counted as a certificate. The id "c1" matches the
  // entry's file name and the resolver "le" its folder.
  ASSERT_EQ(certificates.size(), 1);
  EXPECT_EQ(certificates[0].id(), "c1");
  EXPECT_EQ(certificates[0].cn(), "a.example");
  // The stored `sans` holds only b.example. The main domain a.example is put in front of it,
  // giving two names.
  EXPECT_THAT(certificates[0].sans(), ElementsAre("a.example", "b.example"));
  EXPECT_EQ(certificates[0].resolver_name(), "le");

  for (std::string type : {"tar", "zip"}) {
    auto archive = client.Backup({type});
    ASSERT_TRUE(archive) << archive.error().Message();
    devcontroller::Entries back;
    auto format = type == "tar" ? devcontroller::ArchiveFormat::tar : devcontroller::ArchiveFormat::zip;
    ASSERT_TRUE(devcontroller::ReadArchive(format, archive->String(), back, error)) << error;
    // Comparing the whole set catches entries that were lost, added or cut short, including the
    // large one.
    EXPECT_EQ(back, entries) << type;
  }

  // The cluster now holds data: only --force replaces it.
  EXPECT_EQ(client.Restore(dir_ / "in.tar", false).Message(),
            "data has been found in the cluster, use the --force option to remove it and proceed with the restore");
  EXPECT_FALSE(client.Restore(dir_ / "in.tar", true));

  // The client does not check the type itself: the refusal carries an RPC status, so it came from
  // the controller.
  EXPECT_EQ(client.Backup({"rar"}).error().Message(),
            "unable to backup: rpc error: code = InvalidArgument desc = unsupported archive type \"rar\"");

  apitest::WriteFile(dir_ / "junk.zip", "not a zip");
  base::Error err = client.Restore(dir_ / "junk.zip", true);
  EXPECT_THAT(err.Message(), StartsWith("unable to restore: rpc error: code = InvalidArgument desc = "));
  // Restore puts its own text around the RPC failure, so the status is looked up by its tag. 3 is
  // gRPC's INVALID_ARGUMENT.
  EXPECT_EQ(err.Find(base::ErrorTag::rpcStatus).RpcCode(), 3);
}

TEST(ArchiveTypeTest, FromPath) {
  struct Case {
    std::string path, type, error;
  };
  // Only the text after the file name's last dot counts, and case matters: "backup.tar.gz" gives
  // "gz", while the dot in "archive.d/backup" belongs to a directory and gives no type. An empty
  // `error` marks a case that must succeed.
  for (const Case& c : std::vector<Case>{
           {"backup.tar", "tar", ""},
           {"dir/x.zip", "zip", ""},
           {"backup.TAR", "", "expected tar or zip got \"TAR\""},
           {"backup.tar.gz", "", "expected tar or zip got \"gz\""},
           {"backup", "", "unknown archive type"},
           {"archive.d/backup", "", "unknown archive type"},
       }) {
    auto type = api::GetArchiveType(c.path);
    if (c.error.empty()) {
      EXPECT_EQ(type.value_or("<error>"), c.type) << c.path;
    } else {
      ASSERT_FALSE(type) << c.path;
      EXPECT_EQ(type.error().Message(), c.error) << c.path;
    }
  }
}

TEST_F(ClientTest, RestoreOfMissingOrUnknownFile) {
  api::Client client = Connect();
  std::string missing = dir_ / "missing.tar";
  base::Error err = client.Restore(missing, false);
  EXPECT_THAT(err.Message(), StartsWith("unable to read backup file: open " + missing + ": "));
  EXPECT_TRUE(err.Is(base::ErrorTag::notExist));
  // This file does not exist either, so getting the type error shows that the extension is checked
  // before the file is opened.
  EXPECT_EQ(client.Restore(dir_ / "backup.TAR", false).Message(), "expected tar or zip got \"TAR\"");
}

TEST_F(ClientTest, SupportCalls) {
  api::Client client = Connect();
  auto dump = client.SupportDump();
  ASSERT_TRUE(dump);
  devcontroller::Entries files;
  std::string error;
  ASSERT_TRUE(devcontroller::ReadArchive(devcontroller::ArchiveFormat::tarGzip, dump->String(), files, error));
  EXPECT_TRUE(files.contains("support/nodes.json"));
  // These two bytes open every gzip stream, so the dump is handed over still compressed.
  EXPECT_EQ(dump->String().substr(0, 2), "\x1f\x8b");

  auto configs = client.SupportConfigs();
  ASSERT_TRUE(configs);
  ASSERT_EQ(configs->size(), 2);
  SupportRemoveConfigRequest remove;
  remove.set_id(elements(*configs)[0].id());
  EXPECT_FALSE(client.SupportRemoveConfig(remove));
  // Removing the same id again is an error, NOT_FOUND, and leaves the other configuration in
  // place.
  EXPECT_EQ(client.SupportRemoveConfig(remove).RpcCode(), 5);
  EXPECT_EQ(client.SupportConfigs()->size(), 1);

  auto services = client.SupportServices();
  ASSERT_TRUE(services);
  EXPECT_EQ(elements(*services)[0].instances(), "3/3");
  auto tasks = client.SupportTasks();
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->size(), 5);
}

}  // namespace
