// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// YAML reading and writing of the cluster configuration file, through the
// records' type descriptions and the shared YAML layer. The error texts follow
// the reader the files were first written for, so that messages stay as they
// were. The file is not written by the YAML renderer: its quoting is meant for
// output and leaves some texts that YAML 1.1 readers take for numbers
// ("-_7") plain, where the file quotes every text that Resolve would not read
// back as a text.
#include "cluster/config.h"
#include "yaml/decode.h"
#include "yaml/encode.h"

namespace cluster {
namespace {

// The record's schema bounds how deep decoding goes, so a node may hold itself.
constexpr yaml::Limits kLimits{.maxDepth = 64, .selfReference = true};

// libyaml's problems with the line the reader has always reported: the
// scanner's line is the one before it moved on.
base::Error problemError(const yaml::Problem& p) {
  using Kind = yaml::Problem::Kind;
  switch (p.kind) {
    case Kind::Depth: return base::Errorf("yaml: exceeded max depth of {}", kLimits.maxDepth);
    case Kind::UnknownAnchor: return base::Errorf("yaml: unknown anchor '{}' referenced", p.anchor);
    case Kind::Aliasing: return base::Error::New("yaml: document contains excessive aliasing");
    default: break;
  }
  size_t line = 0;
  if (p.rawLine != 0) {
    line = p.rawLine + (p.scanner ? 1 : 0);
  } else if (p.rawContextLine != 0) {
    line = p.rawContextLine;
  }
  std::string where = line != 0 ? fmt::format("line {}: ", line) : "";
  return base::Error::New(
      fmt::format("yaml: {}{}", where, p.text.empty() ? "unknown problem parsing YAML content" : p.text));
}

}  // namespace

base::Result<Config> DecodeConfig(std::string_view text) {
  yaml::Document doc;
  if (!doc.Load(text, kLimits)) return base::Fail(problemError(doc.Problem()));
  Config config;
  if (base::Error err = yaml::Unmarshal(doc.Root(), reflect::ValueOf(config))) return base::Fail(err);
  return config;
}

base::Result<std::string> EncodeConfig(const Config& c) {
  return yaml::Marshal(reflect::ValueOf(const_cast<Config&>(c)));
}

}  // namespace cluster
