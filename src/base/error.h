// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Errors as values: a message as the user reads it, an optional wrapped cause
// (Go's %w chain) and an optional tag for the few conditions callers test.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace base {

// Conditions that callers branch on; everything else is told apart by text.
enum class ErrorTag {
  none,
  notExist,      // a file or directory does not exist
  endOfArchive,  // no further entry in an archive
  rpcStatus,     // a control API call failed; see Error::RpcCode
};

// [[nodiscard]]: an error that nobody looks at is a bug the compiler reports.
class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  static Error New(std::string message, ErrorTag tag = ErrorTag::none, int rpcCode = 0);
  // An error whose text is `message` and whose cause is `cause` (kept for Is/Find).
  static Error Wrap(std::string message, Error cause);

  explicit operator bool() const { return state_ != nullptr; }
  bool Ok() const { return state_ == nullptr; }

  const std::string& Message() const;
  ErrorTag Tag() const;
  int RpcCode() const;
  // The wrapped cause, or success when there is none.
  Error Cause() const;

  // True when this error or one of its causes carries the tag.
  bool Is(ErrorTag tag) const;
  // The first error of the chain (this one included) carrying the tag, or success.
  Error Find(ErrorTag tag) const;

 private:
  struct State {
    std::string message;
    ErrorTag tag = ErrorTag::none;
    int rpcCode = 0;
    std::shared_ptr<const State> cause;
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

// A value or the error that stands in its place; like Error, it cannot be
// dropped without a word.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace detail {
template <class... A>
const Error* firstError(const A&... args) {
  const Error* found = nullptr;
  [[maybe_unused]] auto visit = [&found](const auto& a) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, Error>) {
      if (found == nullptr && a) found = &a;
    }
  };
  (visit(args), ...);
  return found;
}
}  // namespace detail

// Formats a message with {fmt}; the first Error among the arguments becomes the
// wrapped cause, as Go's %w does.
template <class... A>
Error Errorf(fmt::format_string<A...> format, A&&... args) {
  std::string message = fmt::format(format, std::forward<A>(args)...);
  if (const Error* cause = detail::firstError(args...)) return Error::Wrap(std::move(message), *cause);
  return Error::New(std::move(message));
}

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
