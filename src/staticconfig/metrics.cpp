// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/metrics.h"

namespace staticconfig::types {

void Prometheus::SetDefaults() {
  // Upper bounds in seconds, in rising order. Prometheus buckets are cumulative: a request of 0.2
  // s counts in 0.3, 1.2 and 5.0, while one of 6 s counts only in the implicit +Inf bucket.
  Buckets = {0.1, 0.3, 1.2, 5.0};
  AddEntryPointsLabels = true;
  AddServicesLabels = true;
  EntryPoint = "korvane";
}

void Datadog::SetDefaults() {
  Address = "localhost:8125";
  PushInterval = base::ConfigDuration{10 * base::kSecond};
  AddEntryPointsLabels = true;
  AddServicesLabels = true;
}

void Statsd::SetDefaults() {
  Address = "localhost:8125";
  PushInterval = base::ConfigDuration{10 * base::kSecond};
  AddEntryPointsLabels = true;
  AddServicesLabels = true;
  Prefix = "korvane";
}

void InfluxDB::SetDefaults() {
  Address = "localhost:8089";
  // Goes with the UDP port in Address; switching to http calls for another address too.
  Protocol = "udp";
  PushInterval = base::ConfigDuration{10 * base::kSecond};
  AddEntryPointsLabels = true;
  AddServicesLabels = true;
}

}  // namespace staticconfig::types
