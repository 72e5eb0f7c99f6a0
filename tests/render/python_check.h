// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Runs a short Python program over texts that velctl wrote, so that an
// independent YAML or TOML reader checks them.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace rendertest {

// Writes each text to a file, runs `python3 -c program file...` and returns
// what the program printed (its errors after its output).
inline std::string RunPython(const std::string& program, const std::vector<std::string>& texts) {
  testsupport::TempDir dir("velctl-render");
  std::vector<std::string> argv{"python3", "-c", program};
  for (size_t i = 0; i < texts.size(); ++i) argv.push_back(dir.Write("input" + std::to_string(i), texts[i]));
  testsupport::ProcessResult r = testsupport::Run(argv);
  return r.out + r.err;
}

}  // namespace rendertest
