// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The archive targets' shared walk: read every entry of an archive in order,
// look each one up by name as `restore` and the UCP import do, and write what
// was read back through velctl's own writer, which must give the same entries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/writer.h"
#include "fuzz_check.h"

namespace fuzzing {

inline std::vector<archive::Entry> ReadAll(std::string_view content, archive::Type type, bool& complete) {
  std::vector<archive::Entry> entries;
  complete = false;
  auto reader = archive::NewReader(content, type);
  if (!reader) return entries;
  // A broken entry fails its own read; the walk goes on to the next one.
  for (size_t failures = 0; failures < 8;) {
    auto entry = (*reader)->ReadNext();
    if (entry) {
      entries.push_back(std::move(*entry));
    } else if (entry.error().Is(base::ErrorTag::endOfArchive)) {
      complete = failures == 0;
      break;
    } else {
      ++failures;
    }
  }
  (void)(*reader)->Close();
  return entries;
}

inline void CheckArchive(std::string_view content, archive::Type type) {
  bool complete = false;
  const std::vector<archive::Entry> entries = ReadAll(content, type, complete);

  // Lookups by name, last entry first (a TAR reader only searches forward,
  // a ZIP reader reopens its cursor): the first entry of a name wins.
  if (auto reader = archive::NewReader(content, type)) {
    std::map<std::string, const std::string*> first;
    for (const auto& e : entries) first.emplace(e.name, &e.content);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto found = (*reader)->ReadFile(it->name);
      if (found && type == archive::kZip && complete) {
        Require(*found == *first[it->name], "a lookup by name gives the entry's content", *found, *first[it->name]);
      }
    }
    (void)(*reader)->ReadFile("env.sh");
  }

  if (!complete) return;
  base::StringWriter out;
  auto writer = archive::NewWriter(out, type);
  if (!writer) return;
  for (const auto& e : entries) {
    if ((*writer)->AddFile(e.name, e.content)) return;
  }
  if ((*writer)->Close()) return;
  bool rereadComplete = false;
  const std::vector<archive::Entry> back = ReadAll(out.Text(), type, rereadComplete);
  Require(rereadComplete, "a written archive reads back whole", out.Text());
  Require(back.size() == entries.size(), "a written archive holds every entry", out.Text());
  for (size_t i = 0; i < back.size(); ++i) {
    Require(back[i].name == entries[i].name, "an entry keeps its name", back[i].name, entries[i].name);
    Require(back[i].content == entries[i].content, "an entry keeps its content", back[i].content,
            entries[i].content);
  }
}

}  // namespace fuzzing
