// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "commands/spec/version.h"

#include <fmt/format.h>

#include "commands/buildinfo.h"

namespace commands {
namespace {

#if defined(__clang__)
// Formats the version report and wraps it in the `version` command. Toolchain, system and
// architecture are chosen by the preprocessor, so they describe the build and not the machine it
// runs on, and each falls back to "unknown". GetPrint takes any writer; the command passes
// standard output and ends the line itself.
constexpr const char* kToolchain = "clang " __clang_version__;
#elif defined(__GNUC__)
// Tested after clang, which defines __GNUC__ as well; in the other order a clang build would
// report gcc.
constexpr const char* kToolchain = "gcc " __VERSION__;
#else
constexpr const char* kToolchain = "unknown";
#endif

#if defined(__linux__)
constexpr const char* kOS = "linux";
#elif defined(__APPLE__)
constexpr const char* kOS = "darwin";
#else
constexpr const char* kOS = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

}  // namespace

base::Error GetPrint(base::Writer& out) {
  // Labels are padded to 14 columns so the values line up: "Version:" has 8 characters and gets 6
  // spaces.
  return out.Write(fmt::format(
      "{:<14}{}\n{:<14}{}\n{:<14}{}\n{:<14}{}\n{:<14}{}/{}", "Version:", buildinfo::kVersion, "Codename:",
      buildinfo::kCodename, "CC version:", kToolchain, "Built:", buildinfo::kBuildTime, "OS/Arch:", kOS, kArch));
}

std::unique_ptr<cli::Command> NewVersionCmd(const cli::Loaders& loaders) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Name = "version";
  cmd->Description = "Print version";
  cmd->Loaders = loaders;
  cmd->Run = [](const cli::Args&) -> base::Error {
    if (base::Error err = GetPrint(base::Stdout())) return err;
    return base::Stdout().Write("\n");
  };
  return cmd;
}

}  // namespace commands
