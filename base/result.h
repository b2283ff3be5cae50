// Result<T, E>: a value or an error, shaped like std::expected so that it can become one later.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmo {

template <class E>
struct Unexpected {
  E error;
};

// Err(e) makes the error side of any Result whose error type can be built from e.
template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
  // Err decays its argument, so Err("bad") stores a const char*, which a Result with a std::string
  // error then turns into that string.
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Builds the value from anything T can be built from, such as a Result<std::string, E> from a
  // string literal. Result itself and T are excluded, so the copy, move and T constructors handle
  // them.
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T>,
                                      int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Any Unexpected<G> converts whose error can build an E; the error is moved in.
  template <class G>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // value(), operator* and operator-> abort when an error is held, and error() aborts when a value
  // is held, so callers check has_value() first.
  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  T&& value() && { check(); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { check_error(); return std::get<1>(v_); }
  const E& error() const& { check_error(); return std::get<1>(v_); }
  E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& other) const& {
    // Returns a copy, and converts other to T only when no value is held.
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
  }

  // As std::expected: equal to a value when it holds one equal to it.
  template <class U, std::enable_if_t<!std::is_same_v<std::decay_t<U>, Result>, int> = 0>
  friend bool operator==(const Result& r, const U& v) {
    // A Result that holds an error never equals any value.
    return r.has_value() && std::get<0>(r.v_) == v;
  }

 private:
  void check() const {
    if (!has_value()) std::abort();  // a broken invariant in the caller
  }
  void check_error() const {
    if (has_value()) std::abort();
  }
  // Index 0 holds the value and index 1 the error; has_value() reads the index.
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-built Result<void, E> is a success, and its default-built E goes unused.
  Result() = default;
  template <class G>
  Result(Unexpected<G> e) : error_(E(std::move(e.error))), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {
    if (!ok_) std::abort();
  }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace velmo
