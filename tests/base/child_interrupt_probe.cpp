// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Starts a child as velctl starts one, with the interrupt handling of a
// command in place, prints the child's process ID and waits for it: the test
// then interrupts the probe and looks for the child.
//   base_child_interrupt_probe PROGRAM ARGS...
#include <cstdio>

#include "base/child_process.h"
#include "base/interrupt.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: base_child_interrupt_probe PROGRAM ARGS...\n");
    return 2;
  }
  base::HandleInterrupts();
  auto child = base::ChildProcess::Start({.argv = {argv + 1, argv + argc}});
  if (!child) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  std::printf("%d\n", static_cast<int>(child->Pid()));
  std::fflush(stdout);
  return child->Wait() == 0 ? 0 : 1;
}
