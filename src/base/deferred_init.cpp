// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/deferred_init.h"

using Initializer = void (*)(int, char**, char**);

// Bounds of the held-back array; defined only when the linker script is in use.
extern "C" {
[[gnu::weak]] extern const Initializer __velctl_deferred_init_start[];
[[gnu::weak]] extern const Initializer __velctl_deferred_init_end[];
}

extern char** environ;

namespace base {
namespace {

bool ran = false;

}  // namespace

void RunDeferredInitializers(int argc, char** argv) {
  [[maybe_unused]] static const bool done = [&] {
    if (__velctl_deferred_init_start != nullptr) {
      for (const Initializer* init = __velctl_deferred_init_start; init != __velctl_deferred_init_end; ++init) {
        (*init)(argc, argv, environ);
      }
    }
    ran = true;
    return true;
  }();
}

bool DeferredInitializersRan() { return ran; }

}  // namespace base
