// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Tests that need a program or a facility of the machine (dockerd, kubectl,
// openssl, a shell, private mount namespaces). Where it is missing, the test is
// skipped on a developer's machine; in CI (CI=true) it fails instead, so that a
// green run cannot hide coverage that the machine lost.
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// True when the environment says this is a CI run (CI set to "true" or "1").
bool MissingToolFails();

}  // namespace testsupport

// Ends the test unless `available`: a failure in CI, a skip elsewhere, with `why`.
#define VELCTL_NEEDS(available, why)                    \
  do {                                                  \
    if (!(available)) {                                 \
      if (::testsupport::MissingToolFails()) FAIL() << why; \
      GTEST_SKIP() << why;                              \
    }                                                   \
  } while (0)
