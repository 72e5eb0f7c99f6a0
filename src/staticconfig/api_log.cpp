// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/api_log.h"

namespace staticconfig {

void API::SetDefaults() {
  Dashboard = true;
}

void ping::Handler::SetDefaults() {
  EntryPoint = "korvane";
}

namespace types {

void Log::SetDefaults() {
  Format = "common";
  Level = "ERROR";
}

void FieldHeaders::SetDefaults() {
  DefaultMode = "drop";
}

void AccessLogFields::SetDefaults() {
  DefaultMode = "keep";
  // A new object replaces any earlier Headers along with its Names, and must exist before its
  // defaults can be set.
  Headers = std::make_unique<FieldHeaders>();
  Headers->SetDefaults();
}

void AccessLog::SetDefaults() {
  Format = "common";
  // AccessLogFilters has no SetDefaults; make_unique value-initializes it, leaving StatusCodes
  // empty and RetryAttempts false.
  Filters = std::make_unique<AccessLogFilters>();
  LogFields = std::make_unique<AccessLogFields>();
  LogFields->SetDefaults();
}

}  // namespace types

}  // namespace staticconfig
