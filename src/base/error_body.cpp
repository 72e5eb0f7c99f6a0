// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/error_body.h"

#include "base/json_events.h"

namespace base {
namespace {

// Keeps the string "message" of a top-level object as the parse goes by.
class MessageReader final : public base::StringKeepingReader {
 public:
  bool rootIsObject = false;
  std::optional<std::string> message;

  bool string(string_t& value) override {
    if (atMessage()) {
      message = std::move(value);
      return true;
    }
    return scalar(false);
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) rootIsObject = true;
    return open();
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (depth_ == 1) isMessageKey_ = key == "message";
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    errorAt = position;
    return false;
  }
  size_t errorAt = 0;  // past the last byte when the input ended too soon

 private:
  bool atMessage() const { return depth_ == 1 && rootIsObject && isMessageKey_; }
  // A "message" that is not a string replaces an earlier one.
  bool scalar(bool) override {
    if (atMessage()) message.reset();
    return true;
  }
  bool open() {
    scalar(false);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  bool isMessageKey_ = false;
};

}  // namespace

std::optional<std::string> JSONMessage(std::string_view body, bool cut) {
  MessageReader reader;
  const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  const bool validToTheCut = cut && reader.errorAt > body.size();
  if ((!parsed && !validToTheCut) || !reader.rootIsObject) return std::nullopt;
  return std::move(reader.message);
}

}  // namespace base
