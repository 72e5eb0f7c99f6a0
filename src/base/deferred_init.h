// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Static initialisers held back from start-up. The statically linked velctl
// moves those of every library that the command tree does not need into an
// array of their own (the link script that cmake/DeferredInit.cmake writes),
// so that `version` and help output do not pay for the RPC and TLS stacks.
// Elsewhere the array is empty.
#pragma once

namespace base {

// Runs the held-back initialisers, in link order, the first time it is called;
// later calls do nothing. Must run before any code of those libraries.
void RunDeferredInitializers(int argc, char** argv);

// Whether RunDeferredInitializers has run.
bool DeferredInitializersRan();

}  // namespace base
