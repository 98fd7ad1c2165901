/*
 * Turns JSON text into a tree of Value objects and such a tree back into text, with number
 * formatting shared by the writer and by message texts. Reading is a single recursive descent over
 * the bytes: parse_value picks a routine by the first byte, and arrays and objects call back into
 * it. The first fault is stored in the parser and unwinds through failed() checks instead of
 * exceptions. Writing goes through Writer, whose stack of open containers decides commas and
 * indentation, so begin, key, value and end calls must come in document order.
 */
#include "platform/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <glib.h>

#include "platform/sys/echo_input.hpp"

namespace tarvo::json {

// Only the sign flag tells "-0" from 0, since std::to_string of a signed zero would drop the
// minus. Other negatives are recovered from their bit pattern: a magnitude of 2^64 - 5 prints as
// -5.
std::string Integer::text() const {
    if (!negative) return std::to_string(magnitude);
    return magnitude == 0 ? "-0" : std::to_string(as_signed());
}

// Accepts both number kinds. On any other kind std::get throws std::bad_variant_access, so check
// is_number() first.
double Value::as_double() const {
    if (const auto* i = std::get_if<Integer>(&data)) {
        if (!i->negative) return static_cast<double>(i->magnitude);
        // The signed zero needs its own case because converting the integer 0 gives +0.0.
        return i->magnitude == 0 ? -0.0 : static_cast<double>(i->as_signed());
    }
    return std::get<double>(data);
}

// Scans to the end rather than stopping at the first match, so {"a":1,"a":2} yields 2. The pointer
// refers into the member vector and is lost when that vector is changed or destroyed.
const Value* Value::find(std::string_view key) const {
    const auto* obj = std::get_if<Object>(&data);
    if (!obj) return nullptr;
    const Value* found = nullptr;
    for (const auto& m : *obj) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

std::optional<std::string> text_member(const Value& object, std::string_view key) {
    const Value* v = object.find(key);
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}

std::string ParseError::full() const {
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// ---------------------------------------------------------------- numbers

namespace {

// Shortest round-trip digits of a finite, non-zero |d| and the position of the
// decimal point: |d| = 0.DIGITS * 10^point.
void shortest_digits(double d, std::string& digits, int& point) {
    // The shortest scientific form of a double has at most 17 digits, a point and a short
    // exponent, so 64 bytes suffice and the result code needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    // 22050 arrives as "2.205e+04": the digits become 2205 and exp10 is 4. std::stoi accepts the
    // plus sign and the leading zero.
    int exp10 = std::stoi(std::string(s.substr(e + 1)));
    digits.clear();
    for (char c : mant) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Scientific form has one digit before the point while DIGITS stand wholly behind it, hence
    // the shift by one: 22050 = 0.2205 * 10^5.
    point = exp10 + 1;
}

}  // namespace

std::string format_double(double d) {
    // Zero has to leave here, as shortest_digits is defined for non-zero values only. signbit is
    // needed because -0.0 == 0 holds.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    std::string digits;
    int kk = 0;
    shortest_digits(d, digits, kk);
    const int k = static_cast<int>(digits.size());
    std::string out = std::signbit(d) ? "-" : "";
    // Integral values up to 16 digits are written out. 20500 has the digits 205 and kk = 5, so two
    // zeros and ".0" follow; 1e16 has kk = 17 and falls to the exponent form.
    if (k <= kk && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        // The point lies inside the digits: 12.5 has the digits 125 and kk = 2.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // Small fractions down to 0.00001, where kk = -4 puts four zeros before the digit. 1e-6
        // has kk = -5 and takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit stands before the point, so the exponent is kk - 1: 1.5e-7 has the digits 15
        // and kk = -6. A single digit gets no point, as in 1e20.
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string display_double(double d) {
    // NaN and the infinities must be sorted out before shortest_digits, which looks for an
    // exponent that their text does not have.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    std::string digits;
    int kk = 0;
    shortest_digits(d, digits, kk);
    const int k = static_cast<int>(digits.size());
    std::string out = std::signbit(d) ? "-" : "";
    // No digit falls behind the point: 22050 has four digits and kk = 5, so one zero is added.
    if (kk >= k) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - k), '0');
    } else if (kk > 0) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else {
        // 0.05 has the digit 5 and kk = -1, which gives one zero after the point. However small
        // the value, the zeros are written out.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    }
    return out;
}

// Scalars are shown with their value, containers by kind only, so a large array or object does not
// flood the message.
std::string describe(const Value& v) {
    struct Visitor {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return std::string("boolean `") + (b ? "true" : "false") + "`"; }
        std::string operator()(const Integer& i) const { return "integer `" + i.text() + "`"; }
        std::string operator()(double d) const { return "floating point `" + format_double(d) + "`"; }
        std::string operator()(const std::string& s) const {
            std::string out = "string \"";
            out += echo_input(s);
            out += "\"";
            return out;
        }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Visitor{}, v.data);
}

// ---------------------------------------------------------------- reader

namespace {

// The n with 10^(n-1) <= |value| < 10^n of a JSON number text, from where its
// first non-zero digit stands and its exponent (clamped: beyond any double's
// range only the sign matters). Zero has the lowest order.
std::int64_t decimal_order(std::string_view s) {
    // Keeps exponent * 10 + 9 far inside 64 bits however many exponent digits the text has.
    constexpr std::int64_t clamp = std::int64_t{1} << 40;
    const std::size_t digits_end = std::min(s.find_first_of("eE"), s.size());
    const std::string_view mantissa = s.substr(0, digits_end);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return std::numeric_limits<std::int64_t>::min();
    // 123 -> 3, 0.5 -> 0, 0.05 -> -1
    std::int64_t order =
        first < point ? static_cast<std::int64_t>(point - first) : -static_cast<std::int64_t>(first - point - 1);
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    // Steps over the 'e'. Without an exponent digits_end equals s.size(), so i starts past the
    // end, the loop does not run and the exponent stays 0.
    std::size_t i = digits_end + 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    for (; i < s.size(); ++i) exponent = std::min(clamp, exponent * 10 + (s[i] - '0'));
    // "1e400" gives 1 + 400 = 401, and "0.001e-400" gives -2 - 400 = -402.
    return order + (exponent_negative ? -exponent : exponent);
}

// A cursor over the text that keeps the position of the last consumed byte beside it. Consuming
// goes through advance(), so the two cannot drift apart. Columns count bytes: a two-byte character
// moves the column by two. The text is only viewed and must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Value, ParseError> run() {
        skip_ws();
        Value v = parse_value(0);
        if (!failed()) {
            skip_ws();
            if (pos_ < text_.size()) {
                // The stray byte is consumed first so that the error points at it: "1 x" is
                // reported at column 3.
                advance();
                fail("trailing characters");
            }
        }
        if (failed()) return Result<Value, ParseError>(std::move(*error_));
        return v;
    }

private:
    // What a failed step returns, whatever it returns on success (a default
    // value the caller drops): after the first fault the parse stops, and
    // each caller checks failed() after the steps that may fail.
    struct Stop {
        // T{} is false for bool, 0 for unsigned and empty for a string. The last two can also be
        // real results, so only failed() tells them from success.
        template <class T>
        operator T() const {
            return T{};
        }
    };

    Stop fail(const std::string& msg) {
        if (!error_) error_ = ParseError{msg, here_};
        return {};
    }
    bool failed() const { return error_.has_value(); }

    bool at_end() const { return pos_ >= text_.size(); }
    // Needs !at_end(), as there is no bounds check. The unsigned type keeps bytes from 0x80 up
    // above the ASCII range in comparisons.
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    // Consumes one byte and moves the reported position onto it.
    unsigned char advance() {
        unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        // The newline itself counts as column 0 of the new line, so the first byte after it is
        // column 1.
        if (c == '\n') {
            ++line_;
            col_ = 0;
            here_ = {line_, 0};
        } else {
            ++col_;
            here_ = {line_, col_};
        }
        return c;
    }

    void skip_ws() {
        while (!at_end()) {
            char c = static_cast<char>(peek());
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else {
                break;
            }
        }
    }

    // Where the next byte will be once consumed, provided it is not a newline; parse_value is
    // called after whitespace has been skipped.
    Position next_pos() const { return Position{line_, col_ + 1}; }

    // Matches only the given letters. In "nullx" the x is left over, and the caller refuses it as
    // it would any unexpected byte after a value.
    bool expect_literal(std::string_view lit) {
        for (char expected : lit) {
            if (at_end()) return fail("EOF while parsing a value");
            if (advance() != static_cast<unsigned char>(expected)) return fail("expected ident");
        }
        return true;
    }

    // depth is the number of containers already open around this value. Callers skip whitespace
    // first.
    Value parse_value(int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        Position begin = next_pos();
        Value v;
        switch (peek()) {
            case 'n':
                expect_literal("null");
                v = Value(nullptr);
                break;
            case 't':
                expect_literal("true");
                v = Value(true);
                break;
            case 'f':
                expect_literal("false");
                v = Value(false);
                break;
            case '"':
                v = Value(parse_string());
                break;
            case '[':
                v = parse_array(depth + 1);
                break;
            case '{':
                v = parse_object(depth + 1);
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    v = parse_number();
                } else {
                    advance();
                    return fail("expected value");
                }
        }
        // One check covers all the branches above, including the literals, whose return value is
        // ignored; a value set after a fault is dropped here.
        if (failed()) return {};
        v.begin = begin;
        // here_ is the value's last byte because each routine stops right after it; parse_number
        // only peeks at the byte that ends a number.
        v.end = here_;
        return v;
    }

    // Checks the JSON grammar by hand and converts afterwards, since std::from_chars alone would
    // accept forms JSON forbids, such as "01" or "1.".
    Value parse_number() {
        std::size_t start = pos_;
        bool negative = false;
        bool is_float = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (at_end()) return fail("EOF while parsing a value");
        // A leading zero must stand alone: "0" and "0.5" pass, "012" is refused at the 1.
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                return fail("invalid number");
            }
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            advance();
            return fail("invalid number");
        }
        if (!at_end() && peek() == '.') {
            // The spelling decides the kind, not the value: "1.0" and "1e2" become doubles
            // although they are integral.
            is_float = true;
            advance();
            if (at_end()) return fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                advance();
                return fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end()) return fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                advance();
                return fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        std::string_view s = text_.substr(start, pos_ - start);
        if (!is_float) {
            if (negative) {
                std::int64_t i = 0;
                auto r = std::from_chars(s.data(), s.data() + s.size(), i);
                if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                    Value v;
                    // Built directly because the Value(I) constructor takes the sign from i < 0,
                    // which would turn "-0" into a plain 0.
                    v.data = Integer{true, static_cast<std::uint64_t>(i)};
                    return v;
                }
            } else {
                std::uint64_t u = 0;
                auto r = std::from_chars(s.data(), s.data() + s.size(), u);
                // 18446744073709551615 still fits; one more fails here and goes on to the double
                // conversion below.
                if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value(u);
            }
            // Integers beyond 64 bits are read as doubles.
        }
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        // from_chars gives the same error for too large and too small and leaves d unset, so the
        // text's order of magnitude decides: "1e400" has order 401 and fails, "-1e-400" has order
        // -399 and becomes -0.0.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            if (decimal_order(s) > 0) return fail("number out of range");
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return fail("number out of range");
        }
        return Value(d);
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            unsigned char c = advance();
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                v |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                v |= c - 'A' + 10;
            } else {
                return fail("invalid escape");
            }
        }
        return v;
    }

    static void append_utf8(std::string& out, unsigned cp) {
        char bytes[6];
        out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(cp, bytes)));
    }

    // Copies the UTF-8 sequence whose lead byte was just consumed; a fault is
    // reported at the lead byte.
    bool copy_utf8(std::string& out) {
        // pos_ is already past the lead byte, hence the step back here and the extra one in the
        // available length.
        const char* lead = text_.data() + pos_ - 1;
        const auto available = static_cast<gssize>(text_.size() - pos_ + 1);
        const gunichar cp = g_utf8_get_char_validated(lead, available);
        // GLib answers -2 for a sequence cut off by the end of the text and -1 for an invalid one.
        // The cut-off case consumes the rest, so the error lies at the end of the input.
        if (cp == static_cast<gunichar>(-2)) {
            while (!at_end()) advance();
            return fail("EOF while parsing a string");
        }
        if (cp == static_cast<gunichar>(-1)) return fail("invalid UTF-8");
        // The lead byte alone gives the length, which can be relied on only because the sequence
        // was validated above.
        const auto length = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(*lead)]);
        out.append(lead, length);
        // The remaining bytes go through advance() to keep pos_ and the column in step; the lead
        // byte is already counted, so i starts at 1.
        for (std::size_t i = 1; i < length; ++i) advance();
        return true;
    }

    // Expects the cursor on the opening quote, which the callers have peeked at. Serves both
    // values and object keys.
    std::string parse_string() {
        advance();  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) return fail("EOF while parsing a string");
            unsigned char c = advance();
            if (c == '"') return out;
            // Raw control bytes, line breaks and tabs included, must be written as escapes inside
            // a string.
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                if (at_end()) return fail("EOF while parsing a string");
                unsigned char e = advance();
                switch (e) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'u': {
                        unsigned cp = hex4();
                        if (failed()) return {};
                        // A low surrogate may only follow a high one; alone it names no character.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // Only peeked at, so a missing second half is reported at the last hex
                            // digit of the first.
                            if (at_end() || peek() != '\\') return fail("lone leading surrogate in hex escape");
                            advance();
                            if (at_end() || peek() != 'u') return fail("lone leading surrogate in hex escape");
                            advance();
                            unsigned lo = hex4();
                            if (failed()) return {};
                            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return fail("invalid escape");
                }
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                if (!copy_utf8(out)) return {};
            }
        }
    }

    Value parse_array(int depth) {
        // Bounds the recursion between parse_value and the containers, and so the stack used. The
        // outermost container has depth 1: 128 nested ones pass, and the 129th is refused at its
        // bracket.
        if (depth > max_depth) {
            advance();
            return fail("recursion limit exceeded");
        }
        advance();  // [
        Array items;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return Value(std::move(items));
        }
        for (;;) {
            skip_ws();
            items.push_back(parse_value(depth));
            if (failed()) return {};
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            unsigned char c = advance();
            if (c == ']') break;
            if (c != ',') return fail("expected `,` or `]`");
            skip_ws();
            // Looked for here because parse_value would otherwise meet the bracket and report only
            // "expected value". A text that ends after the comma is left to parse_value.
            if (!at_end() && peek() == ']') {
                advance();
                return fail("trailing comma");
            }
        }
        return Value(std::move(items));
    }

    // Follows the same pattern as parse_array, with a quoted key and a colon before each value.
    Value parse_object(int depth) {
        if (depth > max_depth) {
            advance();
            return fail("recursion limit exceeded");
        }
        advance();  // {
        Object members;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return Value(std::move(members));
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') {
                advance();
                return fail("key must be a string");
            }
            Member m;
            m.key = parse_string();
            if (failed()) return {};
            // Has to be taken before whitespace is skipped, as that moves here_ off the closing
            // quote.
            m.key_end = here_;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (advance() != ':') return fail("expected `:`");
            skip_ws();
            m.value = parse_value(depth);
            if (failed()) return {};
            // Duplicate keys are not checked for: each member is appended, and find() settles
            // which one counts.
            members.push_back(std::move(m));
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            unsigned char c = advance();
            if (c == '}') break;
            if (c != ',') return fail("expected `,` or `}`");
            skip_ws();
            if (!at_end() && peek() == '}') {
                advance();
                return fail("trailing comma");
            }
        }
        return Value(std::move(members));
    }

    std::string_view text_;
    // pos_ is the index of the next byte to read, while line_, col_ and here_ describe the last
    // one consumed.
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t col_ = 0;
    Position here_{1, 0};
    std::optional<ParseError> error_;  // the first fault
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text) {
    return Parser(text).run();
}

// ---------------------------------------------------------------- writer

void write_escaped(std::string& out, std::string_view s) {
    // Bytes from 0x80 up are copied unchanged, so the output is valid UTF-8 only if the input is.
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test
        // below.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Two spaces for each container still open, so the stack must be up to date before the call.
void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
}

// Runs before each value and writes the separator it needs. After a key nothing is due, because
// key() has already placed the comma and the indentation; a top-level value needs none either.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent();
}

// Call only with an object open, since back() on an empty stack is undefined. Exactly one value
// must follow, and after_key_ makes it join the same line.
void Writer::key(std::string_view k) {
    Frame& f = stack_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent();
    write_escaped(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    // Must precede the push: the comma and the indentation belong to the enclosing container, not
    // to the new one.
    before_value();
    out_.push_back('{');
    stack_.push_back({true});
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({false});
}

void Writer::end_object() {
    // Read before the pop, which destroys the frame. Popping before newline_indent() puts the
    // closing brace at the parent's indentation, and an empty object stays {} on one line.
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_.push_back('}');
}

void Writer::end_array() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_.push_back(']');
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t u) {
    before_value();
    out_ += std::to_string(u);
}

void Writer::number(std::int64_t i) {
    before_value();
    out_ += std::to_string(i);
}

void Writer::number(double d) {
    before_value();
    // Tested first because format_double takes finite values only.
    out_ += std::isfinite(d) ? format_double(d) : "null";
}

void Writer::string(std::string_view s) {
    before_value();
    write_escaped(out_, s);
}

// Walks the tree recursively through the public calls, so a stored value is laid out like one
// streamed by hand and can also be placed inside an open container.
void Writer::value(const Value& v) {
    struct Visitor {
        Writer& w;
        void operator()(std::nullptr_t) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(const Integer& i) const {
            // Written from text() instead of number(), which would lose the sign of "-0". Going
            // round number() means before_value() has to be called here.
            w.before_value();
            w.out_ += i.text();
        }
        void operator()(double d) const { w.number(d); }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& a) const {
            w.begin_array();
            for (const auto& e : a) w.value(e);
            w.end_array();
        }
        void operator()(const Object& o) const {
            w.begin_object();
            // Members go out in stored order with duplicates, so parsed text keeps its sequence of
            // keys.
            for (const auto& m : o) {
                w.key(m.key);
                w.value(m.value);
            }
            w.end_object();
        }
    };
    std::visit(Visitor{*this}, v.data);
}

std::string to_string(const Value& v, bool pretty) {
    Writer w(pretty);
    w.value(v);
    // take() moves the buffer out; the writer is not used again.
    return w.take();
}

}  // namespace tarvo::json
