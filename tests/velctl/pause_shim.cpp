// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Preloaded into velctl by the interrupt tests: stops the process at a named
// point, proven reached, so that the test's signal arrives exactly there.
//   VELCTL_TEST_PAUSE_AT      "connect": the first connect() call, before it is made;
//                             "write": a write to a temporary sibling (".tmp-" in
//                             its name), after half of the bytes are written
//   VELCTL_TEST_PAUSE_SKIP    "write" only: temporaries written whole before the pause
//   VELCTL_TEST_PAUSE_MARKER  created once the thread is held there
// The held thread sleeps for ever; velctl's own signal thread is unaffected.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void hold() {
  const char* marker = getenv("VELCTL_TEST_PAUSE_MARKER");
  if (marker != nullptr) close(open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  for (;;) sleep(1000);
}

bool pausingAt(const char* point) {
  const char* at = getenv("VELCTL_TEST_PAUSE_AT");
  return at != nullptr && std::strcmp(at, point) == 0;
}

}  // namespace

extern "C" {

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (real == nullptr) real = reinterpret_cast<int (*)(int, const struct sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
  if (pausingAt("connect")) hold();
  return real(fd, addr, len);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  static char seen[8][512];
  static int count;
  if (real == nullptr) real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
  if (!pausingAt("write") || n < 2) return real(fd, buf, n);
  char link[64], name[512];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t len = readlink(link, name, sizeof name - 1);
  if (len <= 0) return real(fd, buf, n);
  name[len] = '\0';
  if (strstr(name, ".tmp-") == nullptr) return real(fd, buf, n);
  int known = 0;
  for (int i = 0; i < count; ++i) known |= strcmp(seen[i], name) == 0;
  if (!known && count < 8) strcpy(seen[count++], name);
  const char* skip = getenv("VELCTL_TEST_PAUSE_SKIP");
  if (count <= (skip != nullptr ? atoi(skip) : 0)) return real(fd, buf, n);
  real(fd, buf, n / 2);
  hold();
  return -1;
}

}  // extern "C"
