// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A static program cannot use the parts of glibc that load plug-ins at run
// time: the name-service modules (host, service and account lookups), shared
// objects (dlopen) and character-set converters (iconv). They come from the
// glibc installed where the program runs, and crash or fail when it is not
// the one it was built with. velctl resolves names with c-ares and reads the
// account file itself; what the linked libraries still reference (the RPC
// library's fallback resolver, OpenSSL's socket and module helpers, c-ares's
// service-name lookups, libarchive's character-set conversion) is linked to
// these replacements instead (-Wl,--wrap, see cmake/Dependencies.cmake).
// Each fails the way its caller already handles, so that a path that is
// never meant to be taken still ends in an error, never in a plug-in.
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <netdb.h>

extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

// Nothing to free: the lookup above never hands out a list.
void __wrap_freeaddrinfo(addrinfo*) {}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) { return EAI_FAIL; }

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

void* __wrap_dlopen(const char*, int) { return nullptr; }

char* __wrap_dlerror() { return const_cast<char*>("loading shared objects is not supported by this static program"); }

// Without a converter libarchive keeps names as they are ("best effort"),
// which is what it does with a converter from the C locale velctl runs in.
iconv_t __wrap_iconv_open(const char*, const char*) {
  errno = EINVAL;
  return reinterpret_cast<iconv_t>(-1);
}

size_t __wrap_iconv(iconv_t, char**, size_t*, char**, size_t*) {
  errno = EBADF;
  return static_cast<size_t>(-1);
}

int __wrap_iconv_close(iconv_t) {
  errno = EBADF;
  return -1;
}

}  // extern "C"
