// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "devcontroller/controller.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "devcontroller/cert_info.h"

namespace devcontroller {

namespace {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;

// Identifiers in the style of the platform's: 25 lower-case letters and digits.
std::string makeID(std::mt19937& random) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Both bounds are inclusive, hence size() - 1; the full size would index past the alphabet.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string id;
  for (int i = 0; i < 25; ++i) id += alphabet[pick(random)];
  return id;
}

// Accepted names become parts of store paths, so a slash must not get through: it would change how
// splitStorePath divides the path. The empty name is refused as well.
bool validName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The length is compared first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The three parts of a key in store_: "tls/default/abc.json" splits into tls, default and
// abc.json.
struct StorePath {
  std::string top;   // "acme" or "tls"
  std::string name;  // resolver or store
  std::string file;
};

// Accepts exactly two slashes, so "tls/default" and "tls/a/b/c" are refused and leave out
// unchanged. Parts may come out empty, which is why checkEntry tests the name again.
bool splitStorePath(std::string_view path, StorePath& out) {
  size_t first = path.find('/');
  if (first == std::string_view::npos) return false;
  size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) return false;
  out = {std::string(path.substr(0, first)), std::string(path.substr(first + 1, second - first - 1)),
         std::string(path.substr(second + 1))};
  return true;
}

// The base name of a "<name>.json" entry, or empty for any other file.
std::string jsonEntryName(std::string_view file) {
  if (!endsWith(file, ".json")) return {};
  std::string name(file.substr(0, file.size() - 5));
  return validName(name) ? name : std::string();
}

// Decides whether a file from an uploaded archive may enter the store. Restore calls it for the
// whole archive before changing anything.
Status checkEntry(const std::string& path, const std::string& content) {
  StorePath p;
  auto unexpected = [&] { return Status(StatusCode::INVALID_ARGUMENT, "unexpected archive entry " + base::Quote(path)); };
  if (!splitStorePath(path, p) || !validName(p.name)) return unexpected();
  // default-cert is the one accepted file that is not JSON: it holds the bare id of the store's
  // default certificate, so its content is not parsed below.
  bool known = (p.top == "acme" && (p.file == "account.json" || !jsonEntryName(p.file).empty())) ||
               (p.top == "tls" && (p.file == "default-cert" || !jsonEntryName(p.file).empty()));
  if (!known) return unexpected();
  if (endsWith(p.file, ".json")) {
    // With exceptions switched off by the last argument, unparsable text yields a discarded value
    // instead of a throw.
    Json doc = Json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      return Status(StatusCode::INVALID_ARGUMENT, "invalid JSON in archive entry " + base::Quote(path));
    }
  }
  return Status::OK;
}

// The names are matched exactly, so "ZIP" is refused. The gzip format cannot be requested here;
// SupportDump selects it directly. On failure format stays unset, and callers have to return
// before using it.
Status archiveFormat(const std::string& type, ArchiveFormat& format) {
  if (type == "tar") {
    format = ArchiveFormat::tar;
  } else if (type == "zip") {
    format = ArchiveFormat::zip;
  } else {
    return Status(StatusCode::INVALID_ARGUMENT, "unsupported archive type " + base::Quote(type));
  }
  return Status::OK;
}

// The names and expiry of a stored certificate document ("domain" and a
// base64 PEM under `certKey`); the expiry stays empty when unreadable.
void describe(const Json& doc, const char* certKey, std::vector<std::string>& domains, std::string& notAfter) {
  if (auto domain = doc.find("domain"); domain != doc.end() && domain->is_object()) {
    // operator[] on a const document requires the key to exist, so contains() has to come first. A
    // value of another type is passed over rather than reported.
    if (domain->contains("main") && (*domain)["main"].is_string()) domains.push_back((*domain)["main"]);
    if (domain->contains("sans") && (*domain)["sans"].is_array()) {
      for (const Json& san : (*domain)["sans"]) {
        if (san.is_string()) domains.push_back(san);
      }
    }
  }
  std::string pem;
  CertInfo info;
  std::string error;
  // The conditions run from left to right and stop at the first that fails, so a missing,
  // undecodable or unreadable certificate just leaves the expiry empty.
  if (doc.contains(certKey) && doc[certKey].is_string() && Base64Decode(doc[certKey].get<std::string>(), pem) &&
      ReadCertInfo(pem, info, error)) {
    notAfter = info.notAfter;
    // Names in the document win over those in the certificate, which serve only when the document
    // gives none.
    if (domains.empty()) domains = info.domains;
  }
}

}  // namespace

// Builds the whole cluster in memory. The first controller is the leader and stays reachable; with
// lostQuorum set the others start down and unreachable, so three nodes give one ready and two
// lost. The calls below read and change this state under mutex_, while construction needs no lock
// because no call can use the object yet.
Controller::Controller(const Options& options) : options_(options), lostQuorum_(options.lostQuorum) {
  // The fixed seed makes the ids repeat from run to run with the same standard library.
  // Configurations draw from the generator after the nodes, so another node count also changes
  // their ids.
  std::mt19937 random(55055);
  for (int i = 0; i < options.nodes; ++i) {
    Node node;
    node.set_id(makeID(random));
    node.set_name(fmt::format("controller-{}", i));
    node.set_membership("accepted");
    bool reachable = i == 0 || !lostQuorum_;
    node.set_status(reachable ? "ready" : "down");
    node.set_availability("active");
    node.set_role("manager");
    node.set_ip(fmt::format("10.0.0.{}", i + 2));
    node.set_raft_reachability(reachable ? "reachable" : "unreachable");
    node.set_is_leader(i == 0);
    nodes_.push_back(std::move(node));
  }
  std::string created = FormatTime(std::time(nullptr));
  for (const char* name : {"velmora-controller-bundle", "velmora-static-config"}) {
    SupportConfig config;
    config.set_id(makeID(random));
    config.set_name(name);
    config.set_created(created);
    configs_.push_back(std::move(config));
  }
}

// Call with mutex_ held, since Recover changes the flag. GetNodes, Recover and the support calls
// do not ask for a quorum, so a cluster that lost it can still be inspected and repaired.
Status Controller::requireQuorum() const {
  if (lostQuorum_) return Status(StatusCode::UNAVAILABLE, "the cluster has lost its quorum, recover it first");
  return Status::OK;
}

// Tests of slow controllers and of interrupts: the call announces its arrival,
// then takes its time.
void Controller::arrive(grpc::ServerContext* context) const {
  // The temporary stream is closed at the end of this statement, so the newline is in the file
  // before the wait begins. Opening truncates the file, so it holds one newline however many calls
  // arrive.
  if (!options_.arrivalFile.empty()) std::ofstream(options_.arrivalFile).put('\n');
  // The steady clock keeps the delay right when the system time is changed. With a delay of 0 the
  // loop normally ends at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.delayMs);
  // A client that goes away ends the wait.
  while (std::chrono::steady_clock::now() < until && !context->IsCancelled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Status Controller::Apply(grpc::ServerContext* context, const ApplyRequest* request, google::protobuf::Empty*) {
  // The wait comes before the lock, so a slow call does not hold up others. If the client goes
  // away the wait merely ends early and the handler carries on.
  arrive(context);
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  Json doc = Json::parse(request->config(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Status(StatusCode::INVALID_ARGUMENT, "invalid configuration: not a JSON object");
  }
  // The text is kept as received, not as parsed, so GetStaticConfiguration returns the same bytes,
  // with spacing and key order intact.
  staticConfig_ = request->config();
  return Status::OK;
}

Status Controller::GetStaticConfiguration(grpc::ServerContext*, const google::protobuf::Empty*,
                                          GetStaticConfigurationResponse* response) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  response->set_config(staticConfig_);
  return Status::OK;
}

Status Controller::Backup(grpc::ServerContext* context, const BackupRequest* request, BackupResponse* response) {
  arrive(context);
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  ArchiveFormat format;
  if (Status s = archiveFormat(request->archive_type(), format); !s.ok()) return s;
  std::string error;
  // The archive is written straight into the response. An empty store is no error and gives an
  // archive without files.
  if (!WriteArchive(format, store_, *response->mutable_archive(), error)) {
    return Status(StatusCode::INTERNAL, "unable to write archive: " + error);
  }
  return Status::OK;
}

// The archive is read and checked in full before store_ is touched, so a refused restore leaves
// the old content in place.
Status Controller::Restore(grpc::ServerContext* context, const RestoreRequest* request, google::protobuf::Empty*) {
  arrive(context);
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  ArchiveFormat format;
  if (Status s = archiveFormat(request->archive_type(), format); !s.ok()) return s;
  Entries entries;
  std::string error;
  if (!ReadArchive(format, request->archive(), entries, error)) {
    return Status(StatusCode::INVALID_ARGUMENT, "unable to read archive: " + error);
  }
  for (const auto& [path, content] : entries) {
    if (Status s = checkEntry(path, content); !s.ok()) return s;
  }
  // Checked after the archive's content, so a broken archive is reported as such even when force
  // is missing. An empty cluster needs no force.
  if (!store_.empty() && !request->force()) return Status(StatusCode::FAILED_PRECONDITION, "cluster is not empty");
  // The store is replaced, not merged: files that the archive lacks are gone afterwards.
  store_ = std::move(entries);
  return Status::OK;
}

// Calling this while the quorum is intact changes nothing and still succeeds.
Status Controller::Recover(grpc::ServerContext*, const google::protobuf::Empty*, google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  // The serving controller starts a new consensus group on its own; the
  // controllers it lost are dropped from the membership.
  if (lostQuorum_) {
    // Of three nodes with a lost quorum only controller-0 remains, since the constructor marked
    // the others unreachable.
    std::erase_if(nodes_, [](const Node& n) { return n.raft_reachability() != "reachable"; });
    if (!nodes_.empty()) nodes_.front().set_is_leader(true);
    // From here on requireQuorum lets calls through again.
    lostQuorum_ = false;
  }
  return Status::OK;
}

Status Controller::GetNodes(grpc::ServerContext* context, const google::protobuf::Empty*, GetNodesResponse* response) {
  arrive(context);
  std::lock_guard lock(mutex_);
  for (const Node& node : nodes_) *response->add_nodes() = node;
  // The real nodes come first, followed by emptyNodes elements with no field set; reserving for
  // both avoids repeated growth.
  response->mutable_nodes()->Reserve(response->nodes_size() + options_.emptyNodes);
  for (int i = 0; i < options_.emptyNodes; ++i) response->add_nodes();
  return Status::OK;
}

Status Controller::RemoveNode(grpc::ServerContext*, const RemoveNodeRequest* request, google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  // Nodes are matched by id; a name such as controller-1 is not found.
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.id() == request->id(); });
  if (it == nodes_.end()) return Status(StatusCode::NOT_FOUND, "node " + base::Quote(request->id()) + " not found");
  // This also protects a cluster of one, whose sole node is the leader.
  if (it->is_leader()) return Status(StatusCode::FAILED_PRECONDITION, "the leader node cannot be removed");
  nodes_.erase(it);
  return Status::OK;
}

// Appends `count` elements with no field set to a listing.
template <class Message>
void addEmpty(google::protobuf::RepeatedPtrField<Message>& list, int count) {
  list.Reserve(list.size() + count);
  for (int i = 0; i < count; ++i) list.Add();
}

// Call with mutex_ held. The list is computed from store_ on each call, so a restore shows up at
// once. An entry "acme/main/abc.json" is listed with id abc and resolver main; account.json is no
// certificate and is passed over.
void Controller::listACMECertificates(GetACMECertificatesResponse& out) const {
  for (const auto& [path, content] : store_) {
    StorePath p;
    if (!splitStorePath(path, p) || p.top != "acme" || p.file == "account.json") continue;
    Json doc = Json::parse(content, nullptr, false);
    // A discarded parse result is not an object either, so this one test covers both broken text
    // and other JSON types.
    if (!doc.is_object()) continue;
    CertificateMeta* meta = out.add_certificates();
    meta->set_id(jsonEntryName(p.file));
    std::vector<std::string> domains;
    // The expiry is written directly into the message. ACME documents keep the PEM under
    // "certificate", TLS documents under "cert".
    describe(doc, "certificate", domains, *meta->mutable_not_after());
    // The first domain serves as common name and is repeated among the alternative names: main a
    // with alternative b gives cn a and sans a, b.
    if (!domains.empty()) meta->set_cn(domains.front());
    for (const std::string& d : domains) meta->add_sans(d);
    meta->set_resolver_name(p.name);
  }
}

Status Controller::GetACMECertificates(grpc::ServerContext*, const google::protobuf::Empty*,
                                       GetACMECertificatesResponse* response) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  listACMECertificates(*response);
  addEmpty(*response->mutable_certificates(), options_.emptyEntries);
  return Status::OK;
}

// Call with mutex_ held. It works like the ACME listing, with the default mark added: the
// default-cert file is not listed itself but read to mark one certificate of its store.
void Controller::listTLSCertificates(GetTLSCertificatesResponse& out) const {
  for (const auto& [path, content] : store_) {
    StorePath p;
    if (!splitStorePath(path, p) || p.top != "tls" || p.file == "default-cert") continue;
    Json doc = Json::parse(content, nullptr, false);
    if (!doc.is_object()) continue;
    TLSCertificateMetadata* meta = out.add_certificates();
    std::string id = jsonEntryName(p.file);
    meta->set_id(id);
    std::vector<std::string> domains;
    describe(doc, "cert", domains, *meta->mutable_not_after());
    if (domains.empty()) domains.push_back(id);  // every entry names at least one domain
    for (const std::string& d : domains) meta->add_domains(d);
    meta->set_store(p.name);
    // A store without this file has no default, and its certificates are then listed with the flag
    // off.
    auto defaultCert = store_.find("tls/" + p.name + "/default-cert");
    meta->set_default_(defaultCert != store_.end() && defaultCert->second == id);
  }
}

Status Controller::GetTLSCertificates(grpc::ServerContext*, const google::protobuf::Empty*,
                                      GetTLSCertificatesResponse* response) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  listTLSCertificates(*response);
  addEmpty(*response->mutable_certificates(), options_.emptyEntries);
  return Status::OK;
}

Status Controller::AddTLSCertificate(grpc::ServerContext*, const AddTLSCertificateRequest* request,
                                     google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  // A request without a store name goes to "default". The name is checked before it becomes part
  // of a path.
  std::string store = request->store().empty() ? "default" : request->store();
  if (!validName(store)) return Status(StatusCode::INVALID_ARGUMENT, "invalid store name " + base::Quote(store));
  CertInfo info;
  std::string error;
  // The key is compared only when the certificate could be read, so error describes the first
  // failure.
  if (!ReadCertInfo(request->certificate(), info, error) ||
      !KeyMatches(request->certificate(), request->key(), error)) {
    return Status(StatusCode::INVALID_ARGUMENT, "invalid certificate: " + error);
  }
  // The id is the first 16 of the 64 fingerprint digits, so the same certificate gets the same id
  // again. That is how a second upload to the same store is detected, while another store can hold
  // it too.
  std::string id = info.fingerprint.substr(0, 16);
  std::string path = "tls/" + store + "/" + id + ".json";
  if (store_.contains(path)) {
    return Status(StatusCode::ALREADY_EXISTS, "certificate " + base::Quote(id) + " already exists");
  }
  // The first domain becomes main and the rest go to sans: a, b, c gives main a and sans b, c, and
  // a single name gives an empty array. ReadCertInfo succeeded, so there is a first domain to
  // take.
  Json doc = {
      {"cert", Base64Encode(request->certificate())},
      {"key", Base64Encode(request->key())},
      {"domain", {{"main", info.domains.front()}, {"sans", std::vector(info.domains.begin() + 1, info.domains.end())}}},
      {"store", store},
  };
  store_[path] = doc.dump();
  // This replaces the store's earlier default, if it had one; other stores keep theirs.
  if (request->default_()) store_["tls/" + store + "/default-cert"] = id;
  return Status::OK;
}

Status Controller::RemoveTLSCertificate(grpc::ServerContext*, const RemoveTLSCertificateRequest* request,
                                        google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  if (Status s = requireQuorum(); !s.ok()) return s;
  // The request names no store, so the stores are searched in path order and one match is removed.
  // With the same id under tls/a and tls/b, the one in a goes and the one in b stays.
  for (auto it = store_.begin(); it != store_.end(); ++it) {
    StorePath p;
    if (!splitStorePath(it->first, p) || p.top != "tls" || jsonEntryName(p.file) != request->id()) continue;
    // Erasing invalidates the iterator, so the loop must not go on after this; the branch returns
    // instead. The store name is still available because p holds copies of the path's parts.
    store_.erase(it);
    auto defaultCert = store_.find("tls/" + p.name + "/default-cert");
    // The default mark goes only if it names the removed certificate. Left behind, it would point
    // to an entry that no longer exists.
    if (defaultCert != store_.end() && defaultCert->second == request->id()) store_.erase(defaultCert);
    return Status::OK;
  }
  return Status(StatusCode::NOT_FOUND, "certificate " + base::Quote(request->id()) + " not found");
}

// Call with mutex_ held. Instances are written as ready/total: three nodes after a lost quorum
// give "1/3" for the controllers. The proxies are a fixed pair, shown as running whenever there is
// a node.
void Controller::listServices(SupportServicesResponse& out) const {
  size_t ready = std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.status() == "ready"; });
  ::Service* controllers = out.add_services();
  controllers->set_id("velmoractrl000000000000001");
  controllers->set_name("velmora_controllers");
  controllers->set_instances(fmt::format("{}/{}", ready, nodes_.size()));
  ::Service* proxies = out.add_services();
  proxies->set_id("velmoraprxy000000000000001");
  proxies->set_name("velmora_proxies");
  proxies->set_instances(nodes_.empty() ? "0/2" : "2/2");
}

void Controller::listTasks(SupportTasksResponse& out) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    Task* task = out.add_tasks();
    // Eight letters and a number padded to 17 digits make 25 characters, the length that makeID
    // produces. Numbering starts at 1.
    task->set_id(fmt::format("ctrltask{:017}", i + 1));
    task->set_service("velmora_controllers");
    task->set_desired_state("running");
    task->set_last_state(nodes_[i].status() == "ready" ? "running" : "orphaned");
    task->set_node(nodes_[i].name());
  }
  // Two proxy tasks, or none without nodes, in step with the "2/2" and "0/2" of listServices. The
  // condition also keeps the modulo below from dividing by zero.
  for (size_t i = 0; i < 2 && !nodes_.empty(); ++i) {
    Task* task = out.add_tasks();
    task->set_id(fmt::format("prxytask{:017}", i + 1));
    task->set_service("velmora_proxies");
    task->set_desired_state("running");
    task->set_last_state("running");
    // The tasks are spread in turn: with one node both land on it, with three they go to the first
    // two.
    task->set_node(nodes_[i % nodes_.size()].name());
  }
}

Status Controller::SupportDump(grpc::ServerContext* context, const google::protobuf::Empty*, SupportDumpResponse* response) {
  arrive(context);
  std::lock_guard lock(mutex_);
  // The cluster's state as indented JSON, one file per listing.
  nlohmann::json nodes = nlohmann::json::array();
  for (const Node& n : nodes_) {
    nodes.push_back({{"id", n.id()}, {"name", n.name()}, {"membership", n.membership()}, {"status", n.status()},
                     {"availability", n.availability()}, {"role", n.role()}, {"ip", n.ip()},
                     {"raftReachability", n.raft_reachability()}, {"isLeader", n.is_leader()}});
  }
  GetTLSCertificatesResponse certificateList;
  // The listing methods take no lock themselves, so they can be reused under the one held here.
  // The dump thus shows what the calls would list, without the empty test elements, and carries
  // certificate metadata rather than the stored PEM and keys.
  listTLSCertificates(certificateList);
  nlohmann::json certificates = nlohmann::json::array();
  for (const TLSCertificateMetadata& c : certificateList.certificates()) {
    certificates.push_back({{"id", c.id()},
                            {"domains", std::vector<std::string>(c.domains().begin(), c.domains().end())},
                            {"notAfter", c.not_after()}, {"store", c.store()}, {"default", c.default_()}});
  }
  SupportServicesResponse serviceList;
  listServices(serviceList);
  nlohmann::json services = nlohmann::json::array();
  for (const ::Service& s : serviceList.services()) {
    services.push_back({{"id", s.id()}, {"name", s.name()}, {"instances", s.instances()}});
  }
  SupportTasksResponse taskList;
  listTasks(taskList);
  nlohmann::json tasks = nlohmann::json::array();
  for (const Task& t : taskList.tasks()) {
    tasks.push_back({{"id", t.id()}, {"service", t.service()}, {"desiredState", t.desired_state()},
                     {"lastState", t.last_state()}, {"node", t.node()}});
  }
  // The static configuration goes in as it was applied; the other files are indented by two
  // spaces.
  Entries entries = {
      {"support/static-config.json", staticConfig_},
      {"support/nodes.json", nodes.dump(2)},
      {"support/tls-certificates.json", certificates.dump(2)},
      {"support/services.json", services.dump(2)},
      {"support/tasks.json", tasks.dump(2)},
  };
  std::string error;
  if (!WriteArchive(ArchiveFormat::tarGzip, entries, *response->mutable_archive(), error)) {
    return Status(StatusCode::INTERNAL, "unable to write support archive: " + error);
  }
  return Status::OK;
}

Status Controller::SupportConfigs(grpc::ServerContext*, const google::protobuf::Empty*,
                                  SupportConfigsResponse* response) {
  std::lock_guard lock(mutex_);
  for (const SupportConfig& config : configs_) *response->add_configs() = config;
  addEmpty(*response->mutable_configs(), options_.emptyEntries);
  return Status::OK;
}

Status Controller::SupportRemoveConfig(grpc::ServerContext*, const SupportRemoveConfigRequest* request,
                                       google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  // Configurations are matched by id, not by name. No quorum is needed, and a second removal of
  // the same id reports NOT_FOUND.
  auto it = std::find_if(configs_.begin(), configs_.end(),
                         [&](const SupportConfig& c) { return c.id() == request->id(); });
  if (it == configs_.end()) return Status(StatusCode::NOT_FOUND, "config " + base::Quote(request->id()) + " not found");
  configs_.erase(it);
  return Status::OK;
}

Status Controller::SupportServices(grpc::ServerContext*, const google::protobuf::Empty*,
                                   SupportServicesResponse* response) {
  std::lock_guard lock(mutex_);
  listServices(*response);
  // The padding is added here and not in listServices, which keeps it out of the support dump.
  addEmpty(*response->mutable_services(), options_.emptyEntries);
  return Status::OK;
}

Status Controller::SupportTasks(grpc::ServerContext*, const google::protobuf::Empty*, SupportTasksResponse* response) {
  std::lock_guard lock(mutex_);
  listTasks(*response);
  addEmpty(*response->mutable_tasks(), options_.emptyEntries);
  return Status::OK;
}

}  // namespace devcontroller
