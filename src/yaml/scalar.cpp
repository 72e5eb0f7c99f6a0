// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "yaml/scalar.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/strconv.h"

namespace yaml {
namespace {

// Decides which type a plain YAML scalar stands for and whether a text needs quotes to stay a
// text. Resolve tries fixed words first, then numbers, then dates, and leaves the tag at Str when
// nothing fits. NeedsQuotes builds on Resolve and adds the number shapes that Resolve leaves as
// texts. The shape checks are small hand-written matchers that move one index through the text
// with skip and succeed only if the pattern fits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes a run of characters that `accept` takes; returns how many.
template <class F>
size_t skip(std::string_view s, size_t& i, F&& accept) {
  // The index belongs to the caller and stops at the first refused character, so successive calls
  // match a pattern from left to right.
  const size_t start = i;
  while (i < s.size() && accept(s[i])) ++i;
  return i - start;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool isYamlStyleFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A leading point needs a digit after it, so "." fails, while "1." passes below, where the
    // digits after the point are optional.
    if (skip(s, i, isDigit) == 0) return false;
  } else {
    if (skip(s, i, isDigit) == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      skip(s, i, isDigit);
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (skip(s, i, isDigit) == 0) return false;
  }
  // The whole text must be used up: "1.5x" stops at index 3 of 4 and fails.
  return i == s.size();
}

// ^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?$
bool isTimestamp(std::string_view s) {
  size_t i = 0;
  if (skip(s, i, isDigit) != 4) return false;
  for (int part = 0; part < 2; ++part) {
    if (i >= s.size() || s[i] != '-') return false;
    ++i;
    const size_t n = skip(s, i, isDigit);
    if (n < 1 || n > 2) return false;
  }
  // Checks shape, not calendar ranges: "2024-13-45" passes. The end test comes first, so s[i] is
  // read only within the text.
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ';
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

template <size_t N>
bool among(const std::string_view (&words)[N], std::string_view s) {
  return std::find(std::begin(words), std::end(words), s) != std::end(words);
}

}  // namespace

Resolved Resolve(std::string_view in) {
  static constexpr std::string_view trues[] = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static constexpr std::string_view falses[] = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  static constexpr std::string_view nulls[] = {"", "~", "null", "Null", "NULL"};
  static constexpr std::string_view nans[] = {".nan", ".NaN", ".NAN"};
  static constexpr std::string_view infs[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view negInfs[] = {"-.inf", "-.Inf", "-.INF"};
  Resolved r;
  // Must come first: it catches the empty text, on which in.front() below would be undefined.
  if (among(nulls, in)) {
    r.tag = Tag::Null;
    return r;
  }
  if (among(trues, in) || among(falses, in)) {
    r.tag = Tag::Bool;
    r.boolean = among(trues, in);
    return r;
  }
  // Infinity has signed spellings but NaN has none, so "-.nan" ends up as a Str.
  if (among(nans, in) || among(infs, in) || among(negInfs, in)) {
    r.tag = Tag::Float;
    r.floating = among(nans, in)   ? std::numeric_limits<double>::quiet_NaN()
                 : among(infs, in) ? std::numeric_limits<double>::infinity()
                                   : -std::numeric_limits<double>::infinity();
    return r;
  }
  if (in == "<<") {
    r.tag = Tag::Merge;
    return r;
  }
  const char first = in.front();
  if (first == '.') {
    // Parsed with its underscores in place, unlike the numbers below; a failed parse leaves the
    // tag at Str.
    if (auto f = base::ParseFloat(in, 64)) {
      r.tag = Tag::Float;
      r.floating = *f;
    }
    return r;
  }
  if (!isDigit(first) && first != '-' && first != '+') return r;
  const std::string plain = withoutUnderscores(in);
  if (auto i = base::ParseInt(plain, 0, 64)) {
    r.tag = Tag::Int;
    r.integer = *i;
    return r;
  }
  // Reached only when the signed parse failed, as for 18446744073709551615, which is above the
  // int64_t maximum of 9223372036854775807. Readers must check isUnsigned before choosing the
  // field.
  if (auto u = base::ParseUint(plain, 0, 64)) {
    r.tag = Tag::Int;
    r.isUnsigned = true;
    r.unsignedInteger = *u;
    return r;
  }
  if (isYamlStyleFloat(plain)) {
    // A text of the right shape can still fail here by being out of range; it then falls through
    // and stays a Str.
    if (auto f = base::ParseFloat(plain, 64)) {
      r.tag = Tag::Float;
      r.floating = *f;
      return r;
    }
  }
  // Tests the original text, so underscores rule out a timestamp. Only the tag is set; no date is
  // parsed.
  if (isDigit(first) && isTimestamp(in)) r.tag = Tag::Timestamp;
  return r;
}

// ^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  skip(s, i, [](char c) { return isDigit(c) || c == '_'; });
  size_t groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // [0-5]?[0-9]: one digit, or two with the first at most 5.
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      // In "1:75" the 7 is too large to lead a pair, so it is taken alone; the 5 left over makes
      // the final length check fail.
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // Without a colon group it is an ordinary number such as "120", which is Resolve's business.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    skip(s, i, [](char c) { return isDigit(c) || c == '_'; });
  }
  return i == s.size();
}

bool NeedsQuotes(std::string_view text) {
  if (Resolve(text).tag != Tag::Str || IsBase60Float(text)) return true;
  const char first = text.front();  // Resolve("") is null
  if (!isDigit(first) && first != '-' && first != '+' && first != '.') return false;
  // "._5" shows why underscores go first: Resolve leaves it a Str, but stripped to ".5" it has a
  // float's shape and gets quotes.
  return isYamlStyleFloat(withoutUnderscores(text));
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view TagName(Tag tag) {
  switch (tag) {
    case Tag::Null: return "null";
    case Tag::Bool: return "bool";
    case Tag::Int: return "int";
    case Tag::Float: return "float";
    case Tag::Timestamp: return "timestamp";
    case Tag::Merge: return "merge";
    case Tag::Str: return "str";
  }
  return "str";
}

}  // namespace yaml
