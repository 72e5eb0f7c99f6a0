// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The start-up baseline: a plain C++ program built like velctl.
#include <cstdio>

int main() {
  std::puts("hello");
  return 0;
}
