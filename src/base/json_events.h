// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// A base for JSON readers that keep a few strings of a document as it is
// parsed (nlohmann's parse events) and build nothing of the rest.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace base {

// Every scalar that is not a string reaches `scalar`, told whether it is null.
class StringKeepingReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() final { return scalar(true); }
  bool boolean(bool) final { return scalar(false); }
  bool number_integer(number_integer_t) final { return scalar(false); }
  bool number_unsigned(number_unsigned_t) final { return scalar(false); }
  bool number_float(number_float_t, const string_t&) final { return scalar(false); }
  bool binary(binary_t&) final { return scalar(false); }

 protected:
  virtual bool scalar(bool isNull) = 0;
};

}  // namespace base
