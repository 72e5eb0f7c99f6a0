// Linked into the statically linked executables only (velctl_static_executable).
//
// Those take their maths functions from libm's static archive, so that the
// dynamic loader does not map and relocate libm.so.6 at every start, which
// costs about a third of a millisecond. A few cannot come from the archive:
// glibc's static floor, log, log10, log2 and pow pick their implementation with
// a CPU-feature probe that only links into a fully static program. The RPC
// library calls pow and log2 once a command talks to a controller; the others
// belong to library code velctl links but hardly runs (libarchive's XML and
// Unicode support). So these are looked up in libm.so.6 on first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

[[noreturn]] void failToLoad(const char* what) {
  const char* reason = dlerror();
  for (const char* text : {"velctl: cannot load ", what, ": ", reason ? reason : "not found", "\n"}) {
    (void)!write(STDERR_FILENO, text, std::strlen(text));
  }
  std::abort();
}

void* libm() {
  static void* const handle = [] {
    void* h = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) failToLoad("libm.so.6");
    return h;
  }();
  return handle;
}

template <class Fn>
Fn* libmFunction(const char* name) {
  void* symbol = dlsym(libm(), name);
  if (symbol == nullptr) failToLoad(name);
  return reinterpret_cast<Fn*>(symbol);
}

}  // namespace

// Each forwards to libm.so.6's function of the same name, looked up once.
#define VELCTL_FROM_SHARED_LIBM(name, params, args)                               \
  extern "C" double name params {                                                 \
    static auto* const impl = libmFunction<double params>(#name);                 \
    return impl args;                                                             \
  }

VELCTL_FROM_SHARED_LIBM(floor, (double x), (x))
VELCTL_FROM_SHARED_LIBM(log, (double x), (x))
VELCTL_FROM_SHARED_LIBM(log10, (double x), (x))
VELCTL_FROM_SHARED_LIBM(log2, (double x), (x))
VELCTL_FROM_SHARED_LIBM(pow, (double x, double y), (x, y))
