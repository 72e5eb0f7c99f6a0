// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// velmora-devcontroller: serves the control API from memory, in plaintext on
// a Unix socket or with mutual TLS on TCP, for tests and demos.
#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "devcontroller/archive_io.h"
#include "devcontroller/controller.h"

namespace {

// Runs one server process from command line to shutdown. The parsed flags split in two: the nested
// options go to the controller, and the rest choose the address, the credentials and the ping
// limit. Bad arguments, unreadable files and a failed bind all end in fail, before the ready line
// is printed. After that line the main thread only waits, while a second thread turns SIGINT or
// SIGTERM into a server shutdown. The order in main matters: signals are blocked first, then the
// controller is built, then the server that calls it.
constexpr std::string_view kUsage =
    "usage: velmora-devcontroller (--socket PATH | --listen HOST:PORT (--bundle PATH | --ca F --cert F --key F))\n"
    "                             [--nodes N] [--lost-quorum] [--delay-ms N] [--arrival-file PATH]\n"
    "                             [--min-ping-interval-ms N] [--empty-nodes N] [--empty-entries N]\n"
    "  --socket PATH     serve in plaintext on a Unix socket\n"
    "  --listen ADDR     serve with mutual TLS on TCP (port 0 picks a free port)\n"
    "  --bundle PATH     setup bundle (zip file or directory) holding ca.crt, srv.crt and srv.key\n"
    "  --ca/--cert/--key the authority, server certificate and key as separate PEM files\n"
    "  --nodes N         controller nodes of the cluster (default 3)\n"
    "  --empty-nodes N   get nodes also lists N nodes with no field set\n"
    "  --empty-entries N the certificate and support listings also list N entries with no field set\n"
    "  --lost-quorum     start as a cluster that has lost its quorum\n"
    "  --delay-ms N      apply, backup, restore, get nodes and support dump answer after N ms\n"
    "  --arrival-file P  such a call creates P when it arrives\n"
    "  --min-ping-interval-ms N  the shortest interval between pings without data that the\n"
    "                    server accepts (the RPC library's default is 5 minutes)\n";

// An empty string means the flag was not given, so passing an empty value counts as leaving the
// flag out.
struct Flags {
  std::string socket, listen, bundle, ca, cert, key;
  // Zero or less leaves the library's own limit in place.
  int minPingIntervalMs = 0;
  devcontroller::Options options;
};

// Being noreturn lets callers go on without a return or an else branch after a failed check.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "velmora-devcontroller: " << message << "\n";
  std::exit(1);
}

// The value of a flag that counts something: a decimal number, not negative.
int count(const std::string& flag, const std::string& n) {
  int value = 0;
  try {
    // stoi throws both for text with no leading number and for a value too large for int, and both
    // end in the same message.
    value = std::stoi(n);
  } catch (const std::exception&) {
    fail("invalid " + flag + " " + n);
  }
  if (value < 0) fail("invalid " + flag + " " + n);
  return value;
}

Flags parseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as a flag.
    // The argument is taken as it stands: "--socket --listen" sets the socket path to "--listen".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--socket") {
      flags.socket = value();
    } else if (arg == "--listen") {
      flags.listen = value();
    } else if (arg == "--bundle") {
      flags.bundle = value();
    } else if (arg == "--ca") {
      flags.ca = value();
    } else if (arg == "--cert") {
      flags.cert = value();
    } else if (arg == "--key") {
      flags.key = value();
    } else if (arg == "--nodes") {
      flags.options.nodes = count(arg, value());
    } else if (arg == "--empty-nodes") {
      flags.options.emptyNodes = count(arg, value());
    } else if (arg == "--empty-entries") {
      flags.options.emptyEntries = count(arg, value());
    } else if (arg == "--delay-ms") {
      flags.options.delayMs = std::atoi(value().c_str());
    } else if (arg == "--arrival-file") {
      flags.options.arrivalFile = value();
    } else if (arg == "--min-ping-interval-ms") {
      flags.minPingIntervalMs = std::atoi(value().c_str());
    } else if (arg == "--lost-quorum") {
      flags.options.lostQuorum = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      fail("unknown argument " + arg + "\n" + std::string(kUsage));
    }
  }
  // The two sides are equal when both flags are missing or both are given, so this one test
  // rejects both cases.
  if (flags.socket.empty() == flags.listen.empty()) fail("give exactly one of --socket and --listen");
  return flags;
}

// Reads in binary because the same function loads PEM text and zip bundles. An empty file gives an
// empty string, not a failure.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("unable to read " + path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

grpc::SslServerCredentialsOptions tlsOptions(const Flags& flags) {
  std::string ca, cert, key;
  // A bundle wins over --ca, --cert and --key, which are then not read.
  if (!flags.bundle.empty()) {
    if (std::filesystem::is_directory(flags.bundle)) {
      ca = readFile(flags.bundle + "/ca.crt");
      cert = readFile(flags.bundle + "/srv.crt");
      key = readFile(flags.bundle + "/srv.key");
    } else {
      devcontroller::Entries entries;
      std::string error;
      if (!devcontroller::ReadArchive(devcontroller::ArchiveFormat::zip, readFile(flags.bundle), entries, error)) {
        fail("unable to read bundle: " + error);
      }
      for (const char* name : {"ca.crt", "srv.crt", "srv.key"}) {
        // Checked before the lookups below, since operator[] on a missing name would add an empty
        // entry instead of failing.
        if (!entries.contains(name)) fail(std::string("bundle holds no ") + name);
      }
      ca = entries["ca.crt"];
      cert = entries["srv.crt"];
      key = entries["srv.key"];
    }
  } else {
    if (flags.ca.empty() || flags.cert.empty() || flags.key.empty()) {
      fail("--listen needs --bundle, or --ca, --cert and --key");
    }
    ca = readFile(flags.ca);
    cert = readFile(flags.cert);
    key = readFile(flags.key);
  }
  // Only clients holding a certificate issued by the cluster's authority get in.
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = ca;
  // The pair takes the private key first, then the certificate.
  options.pem_key_cert_pairs.push_back({key, cert});
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags = parseFlags(argc, argv);

  // Signals are taken by a thread of our own so that shutdown runs outside a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before any thread starts: new threads inherit this mask, and a thread with the
  // signals unblocked could take one and end the process without a shutdown.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Declared before the server, so it is destroyed after it; the builder keeps only a pointer.
  devcontroller::Controller controller(flags.options);
  grpc::ServerBuilder builder;
  // The library otherwise refuses received messages over 4 MB.
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.SetMaxSendMessageSize(INT_MAX);
  builder.RegisterService(&controller);
  if (flags.minPingIntervalMs > 0) {
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, flags.minPingIntervalMs);
  }
  int port = 0;
  std::string address;
  if (!flags.socket.empty()) {
    // The path is made absolute, so the printed address works from any directory: "./a/../s.sock"
    // started in /tmp becomes "unix:/tmp/s.sock".
    address = "unix:" + std::filesystem::absolute(flags.socket).lexically_normal().string();
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  } else {
    address = flags.listen;
    // port is filled in by BuildAndStart, not here.
    builder.AddListeningPort(address, grpc::SslServerCredentials(tlsOptions(flags)), &port);
  }
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) fail("unable to listen on " + address);
  if (!flags.listen.empty()) address = address.substr(0, address.rfind(':') + 1) + std::to_string(port);

  // Tests wait for this line before they dial.
  std::printf("listening on %s\n", address.c_str());
  // Output to a pipe is buffered, so without the flush a waiting test would not see the line.
  std::fflush(stdout);

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Calls still running after a short grace period are cancelled, so that
    // a client keeping its connection open does not hold the exit up.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
  });
  server->Wait();
  // Wait can return while Shutdown is still finishing in the other thread, which uses server and
  // stopSignals by reference. Joining keeps both alive until it is done, and destroying an
  // unjoined thread would abort the process.
  stopper.join();
  return 0;
}
