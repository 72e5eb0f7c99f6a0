// Runs a function when the scope ends, on every way out.
#pragma once

#include <utility>

namespace base {

template <class F>
class Deferred {
 public:
  explicit Deferred(F f) : f_(std::move(f)) {}
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() { f_(); }

 private:
  F f_;
};

template <class F>
Deferred<F> Defer(F f) {
  return Deferred<F>(std::move(f));
}

}  // namespace base
