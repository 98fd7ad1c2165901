// The JSON form of a type written as a TypeScript type, for the page's side of
// the contract. Records become interfaces named by their RecordTraits name,
// with the keys and order of their declaration; a type without a form here
// fails to compile, so a new kind of value cannot slip past the contract.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/record.hpp"

namespace tarvo::json {

class TypeScriptTypes;

template <class T, class = void>
struct TypeScriptForm {
    static_assert(sizeof(T) == 0, "this type has no TypeScript form: add one to platform/json/typescript.hpp");
};

// The interfaces met so far, by name; records of one name must agree.
class TypeScriptTypes {
public:
    template <class T>
    std::string of() {
        return TypeScriptForm<T>::of(*this);
    }

    // Records the interface `name` with `body`; a clash when another record
    // took the name with a different body.
    void declare(const std::string& name, const std::string& body) {
        auto [it, added] = interfaces_.emplace(name, body);
        if (!added && it->second != body) clashes_.push_back(name);
    }

    // Every interface, ordered by name.
    std::string declarations() const {
        std::string out;
        for (const auto& [name, body] : interfaces_) out += "export interface " + name + " " + body + "\n\n";
        return out;
    }
    const std::vector<std::string>& clashes() const { return clashes_; }

private:
    std::map<std::string, std::string> interfaces_;
    std::vector<std::string> clashes_;
};

template <>
struct TypeScriptForm<bool> {
    static std::string of(TypeScriptTypes&) { return "boolean"; }
};
template <class T>
struct TypeScriptForm<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static std::string of(TypeScriptTypes&) { return "number"; }
};
template <>
struct TypeScriptForm<std::string> {
    static std::string of(TypeScriptTypes&) { return "string"; }
};
template <>
struct TypeScriptForm<std::filesystem::path> {
    static std::string of(TypeScriptTypes&) { return "string"; }
};
template <>
struct TypeScriptForm<Value> {
    static std::string of(TypeScriptTypes&) { return "unknown"; }
};

template <class T>
struct is_optional_value : std::false_type {};
template <class T>
struct is_optional_value<std::optional<T>> : std::true_type {};

namespace detail {
// Wraps a union in parentheses where it is followed by [].
inline std::string element(const std::string& form) {
    const bool union_form = form.front() != '[' && form.find(" | ") != std::string::npos;
    return union_form ? "(" + form + ")" : form;
}
}  // namespace detail

template <class T>
struct TypeScriptForm<std::optional<T>> {
    static std::string of(TypeScriptTypes& types) { return types.of<T>() + " | null"; }
};
template <class T>
struct TypeScriptForm<std::vector<T>> {
    static std::string of(TypeScriptTypes& types) { return detail::element(types.of<T>()) + "[]"; }
};
template <class T, std::size_t N>
struct TypeScriptForm<std::array<T, N>> {
    static std::string of(TypeScriptTypes& types) { return detail::element(types.of<T>()) + "[]"; }
};
template <class A, class B>
struct TypeScriptForm<std::pair<A, B>> {
    static std::string of(TypeScriptTypes& types) { return "[" + types.of<A>() + ", " + types.of<B>() + "]"; }
};

// A record's interface: a key that may be left out of the written form is
// optional and, left out while empty, never null; every other key is always
// written.
template <class R>
struct TypeScriptForm<R, std::enable_if_t<is_record<R>::value>> {
    static std::string of(TypeScriptTypes& types) {
        const std::string name(RecordTraits<R>::name);
        if (building()) return name;  // a record that holds itself
        building() = true;
        std::string text = body(types);
        building() = false;
        types.declare(name, text);
        return name;
    }

private:
    static bool& building() {
        static thread_local bool flag = false;
        return flag;
    }
    static std::string body(TypeScriptTypes& types) {
        std::string text = "{\n";
        std::apply([&](const auto&... f) { ((text += member(types, f)), ...); }, RecordTraits<R>::fields);
        return text + "}";
    }
    template <class F>
    static std::string member(TypeScriptTypes& types, const F& f) {
        using T = std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>;
        std::string form = types.of<T>();
        if (f.presence == Presence::omit_when_empty) {
            if constexpr (is_optional_value<T>::value) form = types.of<typename T::value_type>();
        }
        return "  " + std::string(f.key) + (f.presence == Presence::omit_when_empty ? "?" : "") + ": " + form + ";\n";
    }
};

}  // namespace tarvo::json
