/*
 * Yields an empty list for a command without a record, otherwise an error.
 */
#include "cli/options.h"

namespace cli {

base::Result<std::vector<OptionRow>> OptionRows(const Command& cmd) {
  if (!cmd.Configuration) return std::vector<OptionRow>{};
  return base::Fail(base::Error::New("option listing is not implemented yet"));
}

}  // namespace cli
