// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// SIGINT, SIGTERM and SIGHUP end velctl the way a well-behaved tool ends: the
// programs velctl started are ended (base/child_process.h) and the
// temporaries of unfinished files removed (base/atomic_file.h), then the
// process dies by the same signal, so that a shell sees 130, 143 or 129 and a
// script's loop stops.
#pragma once

#include <signal.h>

namespace base {

// The signals handled here.
sigset_t InterruptSignals();

// Blocks the interrupt signals in the calling thread, and so in every thread
// started from it later, then starts the thread that waits for them. Call it
// from the main thread before any library starts a thread of its own; calls
// after the first do nothing. Child processes are started with the signals
// unblocked again (base::ChildProcess).
void HandleInterrupts();

}  // namespace base
