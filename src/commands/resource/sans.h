// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The alternative-names cell shared by the certificate listings.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>

namespace commands::resource {

enum class SANsLayout { full, truncated };

// Long name lists would stretch every line of a text table; other formats
// are read by programs and always carry the whole list.
inline SANsLayout SANsLayoutFor(std::string_view format, bool noTrunc) {
  return !noTrunc && format == "text" ? SANsLayout::truncated : SANsLayout::full;
}

// Every name after the first (the common name), joined with ",". Truncated
// lists keep their first 77 bytes followed by "...".
inline std::string JoinSANs(const google::protobuf::RepeatedPtrField<std::string>& names, SANsLayout layout) {
  constexpr size_t kShownBytes = 77;
  std::string out;
  for (int i = 1; i < names.size(); ++i) {
    if (i > 1) out.push_back(',');
    out += names.Get(i);
  }
  if (layout == SANsLayout::truncated && out.size() > kShownBytes) {
    out.resize(kShownBytes);
    out += "...";
  }
  return out;
}

}  // namespace commands::resource
