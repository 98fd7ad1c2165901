// Records declared once, with their JSON forms derived from the declaration.
//
// A record type R gets its encoders and decoders by specialising
// `tarvo::json::RecordTraits<R>` with a name and a tuple of fields:
//
//   template <> struct RecordTraits<TimeRange> {
//       static constexpr std::string_view name = "TimeRange";
//       static constexpr auto fields = std::make_tuple(
//           field("start_time", &TimeRange::start_time),
//           field("end_time", &TimeRange::end_time));
//   };
//
// Writing: every field in declaration order (fields marked omit_when_empty are
// left out while they hold nothing). Reading: from an object (unknown keys
// skipped, a known key repeated in text refused, the first absent required key
// refused) or from an array of the field values in declaration order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/sys/result.hpp"

namespace tarvo::json {

struct DecodeError {
    std::string message;
    Position position;
};
using DecodeResult = Result<void, DecodeError>;

// Text mode reads JSON documents: positions, duplicate keys and document order
// count. Value mode reads command arguments, which hold each key once and are
// visited in ascending key order.
enum class Mode { text, value };

enum class Presence {
    required,         // absent key refused; the array form must hold it
    optional,         // absent key leaves the default; the array form must hold it
    defaulted,        // absent key or missing trailing array element leaves the default
    omit_when_empty,  // like optional, and not written while it holds nothing
};

template <class T, class = void>
struct Codec;

// A field reads and writes its value through codec C, by default the value
// type's own; field_with picks another (a count that errors name "usize").
template <class R, class T, class C = Codec<T>>
struct Field {
    using codec = C;
    std::string_view key;
    T R::*member;
    Presence presence = Presence::required;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Presence presence = Presence::required) {
    return Field<R, T>{key, member, presence};
}

template <class C, class R, class T>
constexpr Field<R, T, C> field_with(std::string_view key, T R::*member, Presence presence = Presence::required) {
    return Field<R, T, C>{key, member, presence};
}

template <class R>
struct RecordTraits;  // specialised per record

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::fields)>> : std::true_type {};

namespace detail {

inline Failure<DecodeError> invalid_type(const Value& v, std::string_view expected) {
    return fail(DecodeError{"invalid type: " + describe(v) + ", expected " + std::string(expected), v.end});
}
inline Failure<DecodeError> invalid_value(const Value& v, std::string_view expected) {
    return fail(DecodeError{"invalid value: " + describe(v) + ", expected " + std::string(expected), v.end});
}
inline Failure<DecodeError> invalid_length(std::size_t n, std::string_view expected, Position pos) {
    return fail(DecodeError{"invalid length " + std::to_string(n) + ", expected " + std::string(expected), pos});
}

// An array with more elements than its fixed size: a syntax error in text,
// a length error in a parsed value.
inline Failure<DecodeError> too_long(const Array& a, std::size_t expected_size, Mode mode) {
    if (mode == Mode::text) return fail(DecodeError{"trailing characters", a[expected_size].begin});
    return invalid_length(a.size(), "fewer elements in array", Position{});
}

}  // namespace detail

// Unsigned 64-bit values; Name gives the type that errors expect.
template <class Name>
struct Unsigned64Codec {
    static std::string expected() { return std::string(Name::text); }
    static void write(Writer& w, std::uint64_t v) { w.number(v); }
    static DecodeResult read(const Value& v, Mode, std::uint64_t& out) {
        if (v.is_integer()) {
            if (v.as_integer().negative) return detail::invalid_value(v, expected());
            out = v.as_integer().magnitude;
            return {};
        }
        return detail::invalid_type(v, expected());
    }
};

namespace detail {
struct U64Name {
    static constexpr std::string_view text = "u64";
};
struct UsizeName {
    static constexpr std::string_view text = "usize";
};
}  // namespace detail

template <>
struct Codec<std::uint64_t> : Unsigned64Codec<detail::U64Name> {};

// Counts of things in memory (samples, frames, list positions): the same
// values as u64, named "usize" in errors.
using UsizeCodec = Unsigned64Codec<detail::UsizeName>;

template <>
struct Codec<double> {
    static std::string expected() { return "f64"; }
    static void write(Writer& w, double v) { w.number(v); }
    static DecodeResult read(const Value& v, Mode, double& out) {
        if (!v.is_number()) return detail::invalid_type(v, expected());
        out = v.as_double();
        return {};
    }
};

template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static DecodeResult read(const Value& v, Mode, bool& out) {
        if (!v.is_bool()) return detail::invalid_type(v, expected());
        out = v.as_bool();
        return {};
    }
};

template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static DecodeResult read(const Value& v, Mode, std::string& out) {
        if (!v.is_string()) return detail::invalid_type(v, expected());
        out = v.as_string();
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
    static DecodeResult read(const Value& v, Mode mode, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T inner{};
        if (auto e = Codec<T>::read(v, mode, inner); !e.ok()) return e;
        out = std::move(inner);
        return {};
    }
};

// A list whose elements go through codec E.
template <class T, class E = Codec<T>>
struct ListCodec {
    static std::string expected() { return "a sequence"; }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) E::write(w, e);
        w.end_array();
    }
    static DecodeResult read(const Value& v, Mode mode, std::vector<T>& out) {
        if (!v.is_array()) return detail::invalid_type(v, expected());
        std::vector<T> items;
        items.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) {
            T item{};
            if (auto err = E::read(e, mode, item); !err.ok()) return err;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
    static DecodeResult read(const Value& v, Mode mode, std::array<T, N>& out) {
        if (!v.is_array()) return detail::invalid_type(v, expected());
        const Array& a = v.as_array();
        std::array<T, N> items{};
        for (std::size_t i = 0; i < std::min(N, a.size()); ++i) {
            if (auto err = Codec<T>::read(a[i], mode, items[i]); !err.ok()) return err;
        }
        if (a.size() < N) return detail::invalid_length(a.size(), expected(), v.end);
        if (a.size() > N) return detail::too_long(a, N, mode);
        out = items;
        return {};
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static std::string expected() { return "a tuple of size 2"; }
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        Codec<A>::write(w, v.first);
        Codec<B>::write(w, v.second);
        w.end_array();
    }
    static DecodeResult read(const Value& v, Mode mode, std::pair<A, B>& out) {
        if (!v.is_array()) return detail::invalid_type(v, expected());
        const Array& a = v.as_array();
        std::pair<A, B> p{};
        if (a.size() >= 1) {
            if (auto err = Codec<A>::read(a[0], mode, p.first); !err.ok()) return err;
        }
        if (a.size() >= 2) {
            if (auto err = Codec<B>::read(a[1], mode, p.second); !err.ok()) return err;
        }
        if (a.size() < 2) return detail::invalid_length(a.size(), expected(), v.end);
        if (a.size() > 2) return detail::too_long(a, 2, mode);
        out = std::move(p);
        return {};
    }
};

// A raw JSON value, passed through unchanged.
template <>
struct Codec<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static DecodeResult read(const Value& v, Mode, Value& out) {
        out = v;
        return {};
    }
};

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
    using Traits = RecordTraits<R>;
    static constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Traits::fields)>>;

    static std::string expected() { return "struct " + std::string(Traits::name); }
    static std::string length_text() {
        return expected() + " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
    }

    static void write(Writer& w, const R& r) {
        w.begin_object();
        std::apply([&](const auto&... f) { (write_field(w, r, f), ...); }, Traits::fields);
        w.end_object();
    }

    static DecodeResult read(const Value& v, Mode mode, R& out) {
        if (v.is_object()) return read_object(v, mode, out);
        if (v.is_array()) return read_array(v, mode, out);
        return detail::invalid_type(v, expected());
    }

private:
    template <class T>
    static bool is_empty(const T&) {
        return false;
    }
    template <class T>
    static bool is_empty(const std::optional<T>& o) {
        return !o.has_value();
    }

    template <class F>
    static void write_field(Writer& w, const R& r, const F& f) {
        const auto& value = r.*(f.member);
        if (f.presence == Presence::omit_when_empty && is_empty(value)) return;
        w.key(f.key);
        std::decay_t<decltype(f)>::codec::write(w, value);
    }

    // Calls fn(field, index) for the field at `index`.
    template <class Fn, std::size_t... I>
    static void visit_field(std::size_t index, Fn&& fn, std::index_sequence<I...>) {
        ((I == index ? (fn(std::get<I>(Traits::fields)), 0) : 0), ...);
    }
    template <class Fn>
    static void visit_field(std::size_t index, Fn&& fn) {
        visit_field(index, std::forward<Fn>(fn), std::make_index_sequence<field_count>{});
    }

    static std::optional<std::size_t> field_index(std::string_view key) {
        std::optional<std::size_t> found;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((f.key == key && !found ? (found = i, ++i) : ++i), ...); }, Traits::fields);
        return found;
    }

    static DecodeResult read_field(std::size_t index, const Value& v, Mode mode, R& out) {
        DecodeResult result;
        visit_field(index,
                    [&](const auto& f) { result = std::decay_t<decltype(f)>::codec::read(v, mode, out.*(f.member)); });
        return result;
    }

    static Presence presence_of(std::size_t index) {
        Presence p = Presence::required;
        visit_field(index, [&](const auto& f) { p = f.presence; });
        return p;
    }

    static std::string_view key_of(std::size_t index) {
        std::string_view k;
        visit_field(index, [&](const auto& f) { k = f.key; });
        return k;
    }

    static DecodeResult read_object(const Value& v, Mode mode, R& out) {
        const Object& obj = v.as_object();
        R record{};
        std::array<bool, field_count> seen{};
        auto take = [&](const Member& m) -> DecodeResult {
            auto idx = field_index(m.key);
            if (!idx) return {};
            if (seen[*idx]) return fail(DecodeError{"duplicate field `" + m.key + "`", m.key_end});
            seen[*idx] = true;
            return read_field(*idx, m.value, mode, record);
        };
        if (mode == Mode::text) {
            for (const auto& m : obj) {
                if (auto e = take(m); !e.ok()) return e;
            }
        } else {
            // A parsed value holds each key once (the last one wins) and is
            // visited in ascending byte order of its keys. The stable sort
            // keeps equal keys in document order, so the last of each run wins.
            std::vector<const Member*> members;
            members.reserve(obj.size());
            for (const auto& m : obj) members.push_back(&m);
            std::stable_sort(members.begin(), members.end(),
                             [](const Member* a, const Member* b) { return a->key < b->key; });
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
                if (auto e = take(*members[i]); !e.ok()) return e;
            }
        }
        for (std::size_t i = 0; i < field_count; ++i) {
            if (!seen[i] && presence_of(i) == Presence::required) {
                return fail(DecodeError{"missing field `" + std::string(key_of(i)) + "`", v.end});
            }
        }
        out = std::move(record);
        return {};
    }

    static DecodeResult read_array(const Value& v, Mode mode, R& out) {
        const Array& a = v.as_array();
        R record{};
        for (std::size_t i = 0; i < field_count; ++i) {
            if (i >= a.size()) {
                if (presence_of(i) == Presence::defaulted) continue;
                // The position of the first missing required field: past the
                // end of the array when defaulted fields before it are missing.
                return detail::invalid_length(i, length_text(), v.end);
            }
            if (auto e = read_field(i, a[i], mode, record); !e.ok()) return e;
        }
        if (a.size() > field_count) return detail::too_long(a, field_count, mode);
        out = std::move(record);
        return {};
    }
};

// ---------------------------------------------------------------- entry points

template <class T>
std::string to_json(const T& v, bool pretty = false) {
    Writer w(pretty);
    Codec<T>::write(w, v);
    return w.take();
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// Decodes a JSON document; errors end with " at line {} column {}".
template <class T>
Result<T> from_json_text(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed.ok()) return fail(parsed.error().full());
    T out{};
    if (auto e = Codec<T>::read(parsed.value(), Mode::text, out); !e.ok()) {
        return fail(ParseError{e.error().message, e.error().position}.full());
    }
    return out;
}

// Decodes an already parsed value (a command argument); errors carry no position.
template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    if (auto e = Codec<T>::read(v, Mode::value, out); !e.ok()) return fail(e.error().message);
    return out;
}

}  // namespace tarvo::json

namespace tarvo::json {

// Unsigned fields narrower than 64 bits (bytes, channel counts, sample rates):
// whole non-negative numbers that fit the field.
template <class U>
struct NarrowUnsignedCodec {
    static std::string expected() { return "u" + std::to_string(std::numeric_limits<U>::digits); }
    static void write(Writer& w, U v) { w.number(static_cast<std::uint64_t>(v)); }
    static DecodeResult read(const Value& v, Mode, U& out) {
        if (!v.is_integer()) return detail::invalid_type(v, expected());
        const Integer& i = v.as_integer();
        if (i.negative || i.magnitude > std::numeric_limits<U>::max()) return detail::invalid_value(v, expected());
        out = static_cast<U>(i.magnitude);
        return {};
    }
};

template <>
struct Codec<std::uint8_t> : NarrowUnsignedCodec<std::uint8_t> {};
template <>
struct Codec<std::uint16_t> : NarrowUnsignedCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : NarrowUnsignedCodec<std::uint32_t> {};

}  // namespace tarvo::json
