// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "staticconfig/tracing.h"

namespace staticconfig {

// Supplies the starting values of the tracing section and its back-ends. A SetDefaults assigns
// only the members it names and overwrites whatever they held, so it has to run before settings
// from the user are applied.
void jaeger::Config::SetDefaults() {
  SamplingServerURL = "http://localhost:5778/sampling";
  SamplingType = "const";
  SamplingParam = 1.0;
  LocalAgentHostPort = "127.0.0.1:6831";
  Propagation = "jaeger";
  TraceContextHeaderName = "uber-trace-id";
}

void zipkin::Config::SetDefaults() {
  HTTPEndpoint = "http://localhost:9411/api/v2/spans";
  ID128Bit = true;
  SampleRate = 1.0;
}

void datadog::Config::SetDefaults() {
  LocalAgentHostPort = "localhost:8126";
}

void instana::Config::SetDefaults() {
  LocalAgentPort = 42699;
  LogLevel = "info";
}

void haystack::Config::SetDefaults() {
  LocalAgentHost = "127.0.0.1";
  LocalAgentPort = 35000;
}

// Leaves the five back-end pointers alone, so no back-end comes into being here.
void Tracing::SetDefaults() {
  ServiceName = "korvane";
}

}  // namespace staticconfig
