// The outcome of an operation that can fail: its value or its error, never
// both. Failure is an ordinary return, not an exception; asking a failed
// result for its value (or a successful one for its error) is a bug and
// panics.
//
//     Result<std::string> read();         return text;  /  return fail("no such file");
//     Status save();                      return {};    /  return fail(other.error());
//     Result<Value, ParseError> parse();  the error may be a richer type.
//     if (sent.error().kind == 401) ...    a kind to branch on, not a text to search.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/sys/fatal.hpp"

namespace tarvo {

// A failed operation's error text and, for a failure that callers tell
// apart, its kind: the HTTP status of a request the server refused, the error
// number of a file that could not be replaced, or a kind that the failing
// module names; 0 for any other failure. Callers branch on the kind, never on
// the text.
struct Error {
    std::string message;
    long kind = 0;
};

// The error with `context` put before its text; its kind stays.
inline Error with_context(std::string_view context, Error error) {
    error.message.insert(0, context);
    return error;
}

// A failure on its way into a result of any value type.
template <class E>
struct Failure {
    E error;
};

inline Failure<Error> fail(std::string message) {
    return {Error{std::move(message)}};
}
inline Failure<Error> fail(Error error) {
    return {std::move(error)};
}
template <class E>
requires(!std::convertible_to<E, std::string> &&
         !std::same_as<std::remove_cvref_t<E>, Error>) Failure<std::remove_cvref_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    // A value, or anything a value is built from.
    template <class U = T>
    requires(std::constructible_from<T, U> && !std::same_as<std::remove_cvref_t<U>, Result> &&
             !std::same_as<std::remove_cvref_t<U>, E> && !std::same_as<std::remove_cvref_t<U>, Failure<E>>)
        Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    explicit Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return state_.index() == 0; }

    T& value() & {
        require_value();
        return std::get<0>(state_);
    }
    const T& value() const& {
        require_value();
        return std::get<0>(state_);
    }
    T&& value() && {
        require_value();
        return std::get<0>(std::move(state_));
    }

    const E& error() const& {
        if (ok()) panic("error() asked of a successful result");
        return std::get<1>(state_);
    }
    E&& error() && {
        if (ok()) panic("error() asked of a successful result");
        return std::get<1>(std::move(state_));
    }

private:
    void require_value() const {
        if (!ok()) panic("value() asked of a failed result");
    }

    std::variant<T, E> state_;
};

// Success without a value, or the error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    explicit Result(E error) : error_(std::move(error)), failed_(true) {}
    Result(Failure<E> failure) : error_(std::move(failure.error)), failed_(true) {}

    bool ok() const { return !failed_; }
    const E& error() const& {
        if (ok()) panic("error() asked of a successful result");
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tarvo
