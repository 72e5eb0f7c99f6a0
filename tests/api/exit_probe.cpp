// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Sends one archive of the given size to a controller's socket with Restore,
// then exits like a velctl command does: time the whole process to see what
// the RPC library costs after the work is done.
//   api_exit_probe SOCKET|CLUSTER MEBIBYTES   (a target starting with "/" is a socket)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "api/client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: api_exit_probe SOCKET|CLUSTER MEBIBYTES\n");
    return 2;
  }
  // An archive the controller accepts: an unknown-content tar is refused
  // after transfer, which is all this measures.
  std::string path = "/tmp/api_exit_probe_" + std::to_string(::getpid()) + ".tar";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::string chunk(1 << 20, '\0');
    for (int i = 0; i < std::atoi(argv[2]); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  std::string target = argv[1];
  auto client = target.starts_with("/") ? api::Connect("default", target) : api::Connect(target, "");
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().Message().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  base::Error err = client->Restore(path, true);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::remove(path.c_str());
  std::printf("%s in %lld ms\n", err ? err.Message().c_str() : "restored", static_cast<long long>(elapsed.count()));
  return 0;
}
