// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Durations as signed 64-bit counts of nanoseconds, with Go's time.Duration
// text in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// Go's time.Duration.String: "1h0m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(int64_t ns);

// Go's time.ParseDuration: "[-+]?([0-9]*(\.[0-9]*)?[a-z]+)+" or "0", with its
// error messages.
Result<int64_t> ParseDuration(std::string_view text);

// The plain duration: a bare integer means nanoseconds.
struct TimeDuration {
  int64_t ns = 0;
  friend bool operator==(TimeDuration, TimeDuration) = default;
};

// The configuration's duration: a bare integer means seconds.
struct ConfigDuration {
  int64_t ns = 0;
  friend bool operator==(ConfigDuration, ConfigDuration) = default;
};

}  // namespace base
