// Static initialisers held back from start-up. The statically linked velctl
// moves those of the libraries that only a running command needs into an array
// of their own (cmake/deferred_init.ld), so that `version` and help output do
// not pay for the RPC and TLS stacks. Elsewhere the array is empty.
#pragma once

namespace base {

// Runs the held-back initialisers, in link order, the first time it is called;
// later calls do nothing. Must run before any code of those libraries.
void RunDeferredInitializers(int argc, char** argv);

}  // namespace base
