// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/error.h"

namespace base {

Error Error::New(std::string message, ErrorTag tag, int rpcCode) {
  auto state = std::make_shared<State>();
  state->message = std::move(message);
  state->tag = tag;
  state->rpcCode = rpcCode;
  return Error(std::move(state));
}

Error Error::Wrap(std::string message, Error cause) {
  auto state = std::make_shared<State>();
  state->message = std::move(message);
  // The new state keeps the default tag, so the cause's tag is reached through Is or Find, not
  // Tag.
  state->cause = std::move(cause.state_);
  return Error(std::move(state));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return state_ ? state_->message : empty;
}

ErrorTag Error::Tag() const { return state_ ? state_->tag : ErrorTag::none; }

int Error::RpcCode() const { return state_ ? state_->rpcCode : 0; }

Error Error::Cause() const { return state_ ? Error(state_->cause) : Error(); }

Error Error::Find(ErrorTag tag) const {
  for (Error e = *this; e; e = e.Cause()) {
    if (e.Tag() == tag) return e;
  }
  return Error();
}

bool Error::Is(ErrorTag tag) const { return static_cast<bool>(Find(tag)); }

}  // namespace base
