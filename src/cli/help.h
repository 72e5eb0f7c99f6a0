// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Help output: the default layout of every command (usage, sub-commands and
// the option rows of its record) and the root and verb layouts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "cli/command.h"
#include "cli/resource.h"
#include "config/encoder.h"

namespace cli::help {

// The command's option rows sorted by name, after its record has been
// expanded with its defaults (so the command must not run afterwards).
base::Result<std::vector<config::parser::Flat>> OptionRows(const Command& cmd);

// The default help printer.
base::Error PrintHelp(base::Writer& out, const Command& cmd);

enum class Layout { root, verb };

// Builds a help function over a fixed list of sub-commands and resources.
std::function<base::Error(base::Writer&, const Command&)> PrintHelp(std::vector<const Command*> subCommands,
                                                                     Resources resources, Layout layout);

// Replaces every "[0]" with "[n]".
std::string SliceIndexN(std::string_view text);

// Wraps an option description at 80 bytes; continuation lines start with two tabs.
std::string WrapDescription(std::string_view text);

}  // namespace cli::help
