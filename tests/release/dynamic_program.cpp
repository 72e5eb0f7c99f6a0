// SPDX-FileCopyrightText: The velctl authors
// SPDX-License-Identifier: Apache-2.0

// A program linked as the toolchain links by default, against the system's
// shared C library, for the static program check to refuse.
#include <cstdio>

int main() {
  std::puts("dynamic");
}
