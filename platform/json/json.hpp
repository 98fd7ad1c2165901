// JSON values, reader and writer. The reader keeps object members in document
// order (duplicates included) with their positions, and tells integers from
// numbers with a fraction or exponent; the writer gives the compact and the
// two-space pretty form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sys/result.hpp"

namespace tarvo::json {

// 1-based line and column of the last character read.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct Value;
using Array = std::vector<Value>;
struct Member;
using Object = std::vector<Member>;

// An integer as written: non-negative values are kept as u64, negative as i64.
// "-0" is negative with the value 0: it reads as -0.0 where a double is
// expected and is refused as negative where a count is.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;  // for negative values: the i64 value's bit pattern
    std::int64_t as_signed() const { return static_cast<std::int64_t>(magnitude); }
    std::string text() const;  // with its sign: "-0" for negative zero
};

struct Value {
    using Storage = std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object>;
    Storage data;    // null until set: the first alternative
    Position begin;  // where the value starts
    Position end;    // last character of the value

    // Defined below Member: the storage holds a vector of Members, which must
    // be complete wherever a constructor is compiled.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(double d);
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i);
    Value(std::string s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_integer() const { return std::holds_alternative<Integer>(data); }
    bool is_float() const { return std::holds_alternative<double>(data); }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return std::holds_alternative<std::string>(data); }
    bool is_array() const { return std::holds_alternative<Array>(data); }
    bool is_object() const { return std::holds_alternative<Object>(data); }

    bool as_bool() const { return std::get<bool>(data); }
    const Integer& as_integer() const { return std::get<Integer>(data); }
    double as_double() const;  // integers converted to the nearest double
    const std::string& as_string() const { return std::get<std::string>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    Array& as_array() { return std::get<Array>(data); }
    const Object& as_object() const { return std::get<Object>(data); }
    Object& as_object() { return std::get<Object>(data); }

    // Last member with this key, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Position key_end;  // last character of the key (its closing quote)
    Value value;
};

// The text of the object's member `key` (as find() picks it) when that is a
// string; none otherwise.
std::optional<std::string> text_member(const Value& object, std::string_view key);

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(double d) : data(d) {}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value::Value(I i)
    : data(i < 0 ? Integer{true, static_cast<std::uint64_t>(static_cast<std::int64_t>(i))}
                 : Integer{false, static_cast<std::uint64_t>(i)}) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}

struct ParseError {
    std::string message;  // without position
    Position position;
    std::string full() const;  // message + " at line {} column {}"
};

inline constexpr int max_depth = 128;

// Parses one JSON document (surrounding whitespace allowed). Refuses invalid
// UTF-8, lone surrogates, and nesting deeper than max_depth.
Result<Value, ParseError> parse(std::string_view text);

// Shortest text that reads back as the same double, always with a fraction or
// an exponent (102.0, 0.1, 1e20, 1.5e-7). Only for finite values.
std::string format_double(double d);
// The same digits as format_double, for message texts: integral values
// without a fraction (2, 22050) and never an exponent (1e21 -> 1000...).
std::string display_double(double d);

// Description of a value in decode errors: "null", "boolean `true`",
// "integer `-1`", "floating point `900.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// Streaming writer for the compact form (no whitespace) and the pretty form
// (two-space indentation, one entry per line, empty containers as [] / {}).
class Writer {
public:
    explicit Writer(bool pretty = false) : pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void null();
    void boolean(bool b);
    void number(std::uint64_t u);
    void number(std::int64_t i);
    void number(double d);  // non-finite written as null
    void string(std::string_view s);
    void value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();
    struct Frame {
        bool is_object;
        bool empty = true;
    };
    bool pretty_;
    bool after_key_ = false;
    std::vector<Frame> stack_;
    std::string out_;
};

std::string to_string(const Value& v, bool pretty = false);
void write_escaped(std::string& out, std::string_view s);

}  // namespace tarvo::json
