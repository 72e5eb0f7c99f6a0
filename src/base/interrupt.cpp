// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/interrupt.h"

#include <pthread.h>

#include "base/atomic_file.h"
#include "base/child_process.h"

namespace base {
namespace {

// The signals the waiting thread takes: the interrupt signals that were not
// ignored when velctl started.
sigset_t waited;

void* waitForInterrupt(void*) {
  int sig = 0;
  while (::sigwait(&waited, &sig) != 0) {
  }
  // The programs velctl started go first: one of them may still be writing
  // what a temporary was to receive.
  EndLiveChildrenForExit();
  RemoveLiveTemporariesForExit();
  // Die by the same signal: default action, unblocked in this thread, raised
  // at this thread.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  return nullptr;
}

}  // namespace

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void HandleInterrupts() {
  static bool started = false;
  if (started) return;
  started = true;
  // A signal ignored when velctl started (nohup, a shell's background job)
  // stays ignored: blocked, it would be queued and taken by sigwait.
  waited = InterruptSignals();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) sigdelset(&waited, sig);
  }
  ::pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  (void)::pthread_create(&thread, &attr, waitForInterrupt, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace base
