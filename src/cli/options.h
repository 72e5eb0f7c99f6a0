// The option rows that the default help shows for a command's record.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace cli {

struct OptionRow {
  std::string Name;
  std::string Description;
  std::string Default;
};

// Expands the command's record with its defaults and lists its options sorted
// by name; empty when the command has no record.
base::Result<std::vector<OptionRow>> OptionRows(const Command& cmd);

}  // namespace cli
