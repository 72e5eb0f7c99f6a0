// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/error_body.h"

#include <gtest/gtest.h>

namespace {

// Only a top-level string "message" counts, as a document tree would give it;
// a body cut short counts when it is valid up to the cut.
TEST(JSONMessage, ReadsTheTopLevelMessage) {
  struct Case {
    std::string body;
    bool cut;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"kind":"Status","message":"pods is forbidden","code":403})", false, "pods is forbidden"},
      {R"({"message":"first","message":"last"})", false, "last"},
      {R"({"message":"text","message":7})", false, std::nullopt},
      {R"({"message":{"message":"nested"}})", false, std::nullopt},
      {R"({"details":{"message":"nested"}})", false, std::nullopt},
      {R"(["message","m"])", false, std::nullopt},
      {R"({"message":"m"} trailing)", false, std::nullopt},
      {"", false, std::nullopt},
      {R"({"message":"m","pad":[{},{)", false, std::nullopt},
      {R"({"message":"m","pad":[{},{)", true, "m"},
      {R"({"message":"m","pad":"abc)", true, "m"},
      {R"({"message":"m","pad":[1,}],)", true, std::nullopt},  // wrong before the cut
      {R"({"message":"cut in the mid)", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::JSONMessage(c.body, c.cut), c.message) << c.body << (c.cut ? " (cut)" : "");
  }
}

}  // namespace
